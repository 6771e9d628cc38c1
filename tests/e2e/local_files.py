"""Files the tests hand to the program, written under a test's own folder."""
import os


def write_file(folder, name, data):
    """Writes data to folder/name, making the folders on the way; returns the full path."""
    path = os.path.join(folder, name)
    os.makedirs(os.path.dirname(path), exist_ok=True)
    with open(path, "wb") as f:
        f.write(data)
    return path
