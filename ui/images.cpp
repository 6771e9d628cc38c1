#include "ui/images.h"

#include <QStringList>
#include <iterator>

// The pictures live in the static ui library; without a reference from code
// the linker would leave their registration out of the program.
static void LoadBuiltInPictures() {
  static const bool loaded = [] {
    Q_INIT_RESOURCE(icons);
    return true;
  }();
  (void)loaded;
}

namespace {

struct Picture {
  // Freedesktop names, best first: not every theme has document-edit, and
  // the names for "send" and "remove" vary between themes.
  QStringList theme_names;
  const char* built_in;
};

QIcon Lookup(const Picture& picture) {
  LoadBuiltInPictures();
  for (const QString& name : picture.theme_names)
    if (QIcon::hasThemeIcon(name)) return QIcon::fromTheme(name);
  return QIcon(QString::fromLatin1(picture.built_in));
}

}  // namespace

std::vector<QIcon> ToolBarImages() {
  // In ToolImage order.
  static const Picture pictures[] = {
      {{"application-exit"}, ":/icons/end.svg"},
      {{"document-new"}, ":/icons/new.svg"},
      {{"document-edit", "document-properties"}, ":/icons/edit.svg"},
      {{"list-remove", "edit-delete"}, ":/icons/remove.svg"},
      {{"document-send", "go-up"}, ":/icons/upload.svg"},
      {{"preferences-system"}, ":/icons/settings.svg"},
      {{"help-about"}, ":/icons/info.svg"},
  };
  static_assert(std::size(pictures) == static_cast<std::size_t>(ToolImage::Info) + 1);
  std::vector<QIcon> images;
  for (const Picture& picture : pictures) images.push_back(Lookup(picture));
  return images;
}

QIcon ProgramIcon() { return Lookup({{"selvaron"}, ":/icons/selvaron.svg"}); }
