#include "ui/images.h"

#include <gtest/gtest.h>

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QStringList>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temp_dir.h"

namespace {

// The freedesktop names a theme may hold for each picture, in ToolImage order.
const std::vector<QStringList> kThemeNames = {
    {"application-exit"},
    {"document-new"},
    {"document-edit", "document-properties"},
    {"list-remove", "edit-delete"},
    {"document-send", "go-up"},
    {"preferences-system"},
    {"help-about"},
};

// The icon theme is process-wide; each test sets its own and leaves the
// previous one behind it.
class Images : public testing::Test {
 protected:
  void SetUp() override {
    saved_name_ = QIcon::themeName();
    saved_paths_ = QIcon::themeSearchPaths();
    saved_fallback_name_ = QIcon::fallbackThemeName();
    saved_fallback_paths_ = QIcon::fallbackSearchPaths();
  }
  void TearDown() override {
    QIcon::setThemeSearchPaths(saved_paths_);
    QIcon::setFallbackSearchPaths(saved_fallback_paths_);
    QIcon::setFallbackThemeName(saved_fallback_name_);
    QIcon::setThemeName(saved_name_);
  }

  // As on a machine with no icon theme installed at all.
  static void UseNoTheme() { UseTheme({}, "selvaron-no-such-theme"); }

  static void UseTheme(const QStringList& search_paths, const QString& name) {
    QIcon::setThemeSearchPaths(search_paths);
    QIcon::setFallbackSearchPaths({});
    QIcon::setFallbackThemeName(name);
    QIcon::setThemeName(name);
  }

 private:
  QString saved_name_, saved_fallback_name_;
  QStringList saved_paths_, saved_fallback_paths_;
};

QImage Render(const QIcon& icon, int size) {
  return icon.pixmap(size, size).toImage().convertToFormat(QImage::Format_ARGB32);
}

// Share of pixels that are at least half opaque.
double CoveredShare(const QImage& image) {
  int covered = 0;
  for (int y = 0; y < image.height(); ++y)
    for (int x = 0; x < image.width(); ++x) covered += qAlpha(image.pixel(x, y)) >= 128;
  return double(covered) / (image.width() * image.height());
}

TEST_F(Images, BuiltInPicturesShowWithoutAnIconTheme) {
  UseNoTheme();
  std::vector<QIcon> icons = ToolBarImages();
  ASSERT_EQ(icons.size(), 7u);
  icons.push_back(ProgramIcon());

  std::vector<QImage> at24;
  for (size_t i = 0; i < icons.size(); ++i) {
    SCOPED_TRACE("picture " + std::to_string(i));
    ASSERT_FALSE(icons[i].isNull());
    for (int size : {16, 24}) {
      const QImage image = Render(icons[i], size);
      EXPECT_EQ(image.size(), QSize(size, size)) << size << " px";
      // A picture drawn into a corner of a wrong view box, or not drawn at all,
      // covers far less than this.
      EXPECT_GT(CoveredShare(image), 0.15) << size << " px";
    }
    at24.push_back(Render(icons[i], 24));
  }
  for (size_t i = 0; i < at24.size(); ++i)
    for (size_t j = i + 1; j < at24.size(); ++j) EXPECT_NE(at24[i], at24[j]) << "pictures " << i << " and " << j << " are the same";
}

// A theme whose icons are plain squares, each in its own colour, so a
// rendered pixel tells which theme icon (if any) a picture came from.
class ColourTheme {
 public:
  explicit ColourTheme(const QStringList& names) {
    const std::string icons = dir_.File("colours/scalable");
    std::filesystem::create_directories(icons);
    dir_.Write("colours/index.theme",
               "[Icon Theme]\nName=colours\nDirectories=scalable\n\n"
               "[scalable]\nSize=24\nMinSize=8\nMaxSize=512\nType=Scalable\n");
    for (int i = 0; i < names.size(); ++i) {
      const QRgb colour = qRgb(40 + 25 * (i % 8), 200 - 20 * (i / 8), 60 + 10 * i);
      colours_.push_back({names[i], colour});
      dir_.Write("colours/scalable/" + names[i].toStdString() + ".svg",
                 "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"24\" height=\"24\" viewBox=\"0 0 24 24\">"
                 "<rect width=\"24\" height=\"24\" fill=\"" +
                     QColor(colour).name().toStdString() + "\"/></svg>");
    }
  }
  QString SearchPath() const { return QString::fromStdString(dir_.path()); }
  // The theme icon a picture shows, by its centre pixel, if any.
  std::optional<std::string> NameShown(const QIcon& icon) const {
    const QRgb centre = Render(icon, 24).pixel(12, 12);
    for (const auto& [name, colour] : colours_)
      if (centre == colour) return name.toStdString();
    return std::nullopt;
  }

 private:
  TempDir dir_;
  std::vector<std::pair<QString, QRgb>> colours_;
};

// Themes differ in which of the usual names they hold (Adwaita has no
// document-edit, for one); any of them must be taken over the built-in one.
TEST_F(Images, ThemeIconsAreTakenUnderAnyOfTheirUsualNames) {
  const struct {
    const char* theme;
    bool best_names;  // the first name of each list, else the last
  } cases[] = {{.theme = "first names", .best_names = true}, {.theme = "last names", .best_names = false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.theme);
    QStringList names{"selvaron"};
    for (const QStringList& candidates : kThemeNames) names << (c.best_names ? candidates.first() : candidates.last());
    const ColourTheme theme(names);
    UseTheme({theme.SearchPath()}, "colours");

    const std::vector<QIcon> icons = ToolBarImages();
    ASSERT_EQ(icons.size(), kThemeNames.size());
    for (size_t i = 0; i < icons.size(); ++i)
      EXPECT_EQ(theme.NameShown(icons[i]), names[int(i) + 1].toStdString()) << "picture " << i;
    EXPECT_EQ(theme.NameShown(ProgramIcon()), "selvaron");
  }
}

}  // namespace
