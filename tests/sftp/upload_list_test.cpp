// The upload list without a network: its requests go to a small SFTP
// server in memory that answers when the test says so. What a real server
// cannot show on demand: the window's bounds at every moment, and a file
// that is not reported before its close's answer, however long that takes.
#include "sftp/upload_list.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <map>

#include "sftp/sftp_errors.h"
#include "tests/support/temp_dir.h"

namespace {

uint32_t Uint32At(const std::string& bytes, size_t at) {
  uint32_t value = 0;
  for (size_t i = 0; i < 4; ++i) value = value << 8 | static_cast<unsigned char>(bytes.at(at + i));
  return value;
}

std::string StringAt(const std::string& bytes, size_t& at) {
  const uint32_t length = Uint32At(bytes, at);
  at += 4 + length;
  return bytes.substr(at - length, length);
}

// Takes the requests, keeps the files they write, and holds each answer
// until Answer() lets it go.
class MemorySftpServer {
 public:
  // Reads every request in `out`, which it empties.
  void Receive(std::string& out) {
    for (size_t at = 0; at < out.size();) {
      const size_t end = at + 4 + Uint32At(out, at);
      Handle(out.substr(at, end - at));
      at = end;
    }
    out.clear();
  }
  // Lets the oldest `count` answers go to the list (all when 0).
  void Answer(UploadList& list, size_t count = 0) {
    for (size_t i = 0; !held_.empty() && (count == 0 || i < count); ++i) {
      ASSERT_TRUE(list.Take(held_.front().data(), held_.front().size()));
      const unsigned char type = static_cast<unsigned char>(held_.front()[4]);
      if (type == 101 && held_write_bytes_.front() >= 0) bytes_in_flight_ -= held_write_bytes_.front();
      held_.pop_front();
      held_write_bytes_.pop_front();
    }
  }
  size_t held() const { return held_.size(); }
  int64_t bytes_in_flight() const { return bytes_in_flight_; }
  std::map<std::string, std::string> files;  // by path
  std::vector<unsigned char> kinds;          // request types, in order
  uint32_t refuse_open_status = 0;           // for paths ending in "refused"

 private:
  void Handle(const std::string& request) {
    const unsigned char type = static_cast<unsigned char>(request[4]);
    const uint32_t id = Uint32At(request, 5);
    kinds.push_back(type);
    size_t at = 9;
    int64_t write_bytes = -1;
    if (type == 3) {  // open
      const std::string path = StringAt(request, at);
      if (path.size() >= 7 && path.substr(path.size() - 7) == "refused") return Hold(Status(id, 3), -1);
      files[path].clear();
      return Hold(Packet(102, id, Uint32(static_cast<uint32_t>(path.size())) + path), -1);
    }
    if (type == 6) {  // write; the handle is the path
      const std::string path = StringAt(request, at);
      const uint64_t offset = uint64_t{Uint32At(request, at)} << 32 | Uint32At(request, at + 4);
      at += 8;
      const std::string data = StringAt(request, at);
      std::string& file = files[path];
      EXPECT_EQ(offset, file.size()) << "writes out of order";
      file += data;
      write_bytes = static_cast<int64_t>(data.size());
      bytes_in_flight_ += write_bytes;
    }
    Hold(Status(id, 0), write_bytes);
  }
  void Hold(const std::string& answer, int64_t write_bytes) {
    held_.push_back(answer);
    held_write_bytes_.push_back(write_bytes);
  }
  static std::string Uint32(uint32_t value) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i) out[i] = static_cast<char>(value >> (24 - 8 * i));
    return out;
  }
  static std::string Packet(unsigned char type, uint32_t id, const std::string& fields) {
    return Uint32(static_cast<uint32_t>(5 + fields.size())) + static_cast<char>(type) + Uint32(id) + fields;
  }
  static std::string Status(uint32_t id, uint32_t status) { return Packet(101, id, Uint32(status)); }

  std::deque<std::string> held_;
  std::deque<int64_t> held_write_bytes_;
  int64_t bytes_in_flight_ = 0;
};

class UploadListTest : public ::testing::Test {
 protected:
  // Local files of these sizes, listed for the server's "/up/<i>".
  std::vector<SftpListItem> Files(const std::vector<size_t>& sizes) {
    std::vector<SftpListItem> items;
    for (size_t i = 0; i < sizes.size(); ++i) {
      std::string data(sizes[i], '\0');
      for (size_t b = 0; b < data.size(); ++b) data[b] = static_cast<char>(b * 31 + i);
      local_.Write(std::to_string(i), data);
      contents_.push_back(data);
      items.push_back({.local_path = local_.File(std::to_string(i)), .remote_path = "/up/" + std::to_string(i)});
    }
    return items;
  }
  std::unique_ptr<UploadList> List(std::vector<SftpListItem> items, UploadWindow window) {
    return std::make_unique<UploadList>(std::move(items), window, [this](const SftpFileOutcome& outcome) {
      ended_.push_back(outcome);
    });
  }

  TempDir local_;
  std::vector<std::string> contents_;
  std::vector<SftpFileOutcome> ended_;
};

// However the window is set, what is in flight never exceeds it, and every
// file arrives whole, in order, once.
TEST_F(UploadListTest, InFlightStaysWithinTheWindowAndEveryFileArrives) {
  struct Row {
    UploadWindow window;
    std::vector<size_t> sizes;
  };
  const Row rows[] = {
      {.window = {.requests = 1, .bytes = 32768, .open_files = 1}, .sizes = {0, 70000, 1}},
      {.window = {.requests = 3, .bytes = 65536, .open_files = 2}, .sizes = {100000, 5, 32768, 0, 32769}},
      {.window = {.requests = 64, .bytes = 2 << 20, .open_files = 16}, .sizes = std::vector<size_t>(40, 4096)},
      {.window = {.requests = 8, .bytes = 1 << 20, .open_files = 16, .write_size = 1000}, .sizes = {3001, 999}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.window.requests << " requests, " << row.window.bytes << " bytes");
    contents_.clear();
    ended_.clear();
    MemorySftpServer server;
    std::vector<SftpListItem> items = Files(row.sizes);
    for (SftpListItem& item : items) {
      item.directories = {"/up", "/up/" + item.remote_path};  // the second one only once per file
      item.mtime = 1234567890;
    }
    auto list = List(items, row.window);
    std::string out;
    for (int round = 0; !list->Finished() && round < 100000; ++round) {
      list->Produce(out, 1 << 20);
      server.Receive(out);
      EXPECT_LE(server.held(), std::max<size_t>(row.window.requests, 4)) << "a file's start goes alone";
      if (row.window.requests >= 4) {
        EXPECT_LE(server.held(), static_cast<size_t>(row.window.requests));
      }
      EXPECT_LE(server.bytes_in_flight(), row.window.bytes);
      server.Answer(*list, 1 + round % 3);
    }
    ASSERT_TRUE(list->Finished());
    ASSERT_EQ(ended_.size(), row.sizes.size());
    for (size_t i = 0; i < row.sizes.size(); ++i) {
      EXPECT_EQ(ended_[i].index, i);
      EXPECT_EQ(ended_[i].code, 0) << ended_[i].message;
      EXPECT_TRUE(server.files["/up/" + std::to_string(i)] == contents_[i]) << "file " << i << " differs";
    }
    EXPECT_EQ(list->confirmed_bytes(), list->total_bytes());
  }
}

// Every write answered, the close not: the file is not stored yet. A lost
// connection then ends it with the connection's failure.
TEST_F(UploadListTest, AFileIsStoredOnlyAtItsCloseAnswer) {
  MemorySftpServer server;
  auto list = List(Files({100000}), {});
  std::string out;
  list->Produce(out, 1 << 20);
  server.Receive(out);
  server.Answer(*list, 1);  // the handle
  list->Produce(out, 1 << 20);
  server.Receive(out);
  ASSERT_EQ(server.kinds.back(), 4) << "the close went out";
  server.Answer(*list, server.held() - 1);
  EXPECT_EQ(list->confirmed_bytes(), 100000);
  EXPECT_TRUE(ended_.empty());
  list->FailUnfinished(sftp_error::kConnectionClosed, "gone");
  ASSERT_EQ(ended_.size(), 1u);
  EXPECT_EQ(ended_[0].code, sftp_error::kConnectionClosed);
  EXPECT_TRUE(list->Finished());
}

// A refused open ends its own file with the server's status; the files
// around it go on, and nothing is written or closed for it.
TEST_F(UploadListTest, ARefusedOpenEndsOnlyItsFile) {
  MemorySftpServer server;
  std::vector<SftpListItem> items = Files({10, 10, 10});
  items[1].remote_path = "/up/refused";
  auto list = List(items, {});
  std::string out;
  while (!list->Finished()) {
    list->Produce(out, 1 << 20);
    server.Receive(out);
    server.Answer(*list);
  }
  ASSERT_EQ(ended_.size(), 3u);
  std::sort(ended_.begin(), ended_.end(), [](const auto& a, const auto& b) { return a.index < b.index; });
  EXPECT_EQ(ended_[1].code, sftp_error::kPermissionDenied);
  EXPECT_EQ(ended_[1].message, "Permission denied (3)");
  EXPECT_EQ(ended_[0].code, 0);
  EXPECT_EQ(ended_[2].code, 0);
  EXPECT_EQ(std::count(server.kinds.begin(), server.kinds.end(), 4), 2) << "closes";
}

}  // namespace
