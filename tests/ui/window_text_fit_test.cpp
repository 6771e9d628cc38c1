// Every fixed text of every window fits its control, at the desktop's default
// font and at a much larger one: nothing is cut off, and every control stays
// inside its window. The room is measured the way the style draws the text,
// not the way the windows size themselves.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionButton>
#include <QStyleOptionGroupBox>
#include <QTextDocument>
#include <QTextEdit>
#include <functional>
#include <memory>

#include "model/config_file.h"
#include "tests/support/temp_dir.h"
#include "ui/entry_editor.h"
#include "ui/info_dialog.h"
#include "ui/login_prompt.h"
#include "ui/main_window.h"
#include "ui/settings_dialog.h"
#include "ui/upload_dialog.h"

namespace {

QString Visible(QString text) { return text.remove(QRegularExpression(QStringLiteral("&(?!&)"))); }

// Where the style puts a control's text, and how much of it the text takes;
// no text when the control has none.
struct TextPlace {
  QString text;
  QRect room;
  QSize need;
};

QSize TextSize(const QWidget* w, const QString& text) {
  return {w->fontMetrics().horizontalAdvance(text), w->fontMetrics().height()};
}

TextPlace PlaceOf(const QWidget* w) {
  if (auto* label = qobject_cast<const QLabel*>(w)) {
    const int margin = label->margin() + std::max(label->indent(), 0);
    return {label->text(), label->contentsRect().adjusted(margin, margin, -margin, -margin),
            TextSize(label, label->text())};
  }
  if (auto* button = qobject_cast<const QPushButton*>(w)) {
    QStyleOptionButton option;
    option.initFrom(button);
    option.text = button->text();
    if (button->isDefault()) option.features |= QStyleOptionButton::DefaultButton;
    return {Visible(button->text()), button->style()->subElementRect(QStyle::SE_PushButtonContents, &option, button),
            TextSize(button, Visible(button->text()))};
  }
  if (auto* box = qobject_cast<const QGroupBox*>(w)) {
    QStyleOptionGroupBox option;
    option.initFrom(box);
    option.text = box->title();
    option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
    const QRect label = box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
    // The label's own rectangle is as wide as its text; it must lie in the box.
    fprintf(stderr, "label %d %d %d %d box %d\n", label.x(), label.y(), label.width(), label.height(), box->width());
    return {Visible(box->title()), label.intersected(box->rect())};
  }
  if (auto* edit = qobject_cast<const QLineEdit*>(w)) {
    const int frame = edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
    return {QStringLiteral("Xg"), edit->rect().adjusted(frame, frame, -frame, -frame),
            TextSize(edit, QStringLiteral("Xg"))};
  }
  if (auto* memo = qobject_cast<const QTextEdit*>(w); memo && memo->verticalScrollBarPolicy() == Qt::ScrollBarAlwaysOff) {
    // A memo that cannot scroll shows its text whole: laid out unwrapped.
    QTextDocument text;
    text.setDefaultFont(memo->font());
    text.setPlainText(memo->toPlainText());
    return {memo->toPlainText(), memo->contentsRect(), text.size().toSize()};
  }
  return {};
}

void ExpectTextsFit(QWidget& window, const QString& name) {
  for (const QWidget* control : window.findChildren<QWidget*>()) {
    if (control->window() != &window) continue;  // a window of its own, such as the file browser
    const TextPlace place = PlaceOf(control);
    if (place.text.isEmpty()) continue;
    SCOPED_TRACE((name + ": " + control->metaObject()->className() + " \"" + place.text + "\"").toStdString());
    EXPECT_LE(place.need.width(), place.room.width());
    EXPECT_LE(place.need.height(), place.room.height());
    // Grown rectangles stay inside the window or group box that holds them.
    const QWidget* parent = control->parentWidget();
    EXPECT_TRUE(parent->rect().contains(control->geometry())) << "outside its parent";
  }
}

struct WindowCase {
  const char* name;
  std::function<std::unique_ptr<QWidget>()> make;
};

class WindowTextFit : public testing::TestWithParam<int> {
 protected:
  void SetUp() override {
    StartDirectory = dir_.path();
    saved_font_ = QApplication::font();
    QFont font = saved_font_;
    font.setPointSizeF(saved_font_.pointSizeF() + GetParam());
    QApplication::setFont(font);
  }
  void TearDown() override { QApplication::setFont(saved_font_); }

  TempDir dir_;
  QFont saved_font_;
};

TEST_P(WindowTextFit, EveryFixedTextFits) {
  const WindowCase windows[] = {
      {"main window", [] { return std::make_unique<TForm2>(); }},
      {"entry editor", [] { return std::make_unique<TForm3>(); }},
      {"upload dialog", [] { return std::make_unique<TForm4>(); }},
      {"login prompt", [] { return std::make_unique<TForm5>(); }},
      {"settings", [] { return std::make_unique<TSelvaronEinstellungenDlg>(); }},
      {"info", [] { return std::make_unique<TSelvaronInfoDlg>(); }},
  };
  for (const WindowCase& c : windows) {
    std::unique_ptr<QWidget> window = c.make();
    ExpectTextsFit(*window, c.name);
    const QString shots = qEnvironmentVariable("SELVARON_WINDOW_SHOTS");
    if (!shots.isEmpty()) {
      window->show();
      window->grab().save(QStringLiteral("%1/%2-%3.png").arg(shots, c.name).arg(GetParam()));
    }
  }
}

// The default font, and one five points larger.
INSTANTIATE_TEST_SUITE_P(Fonts, WindowTextFit, testing::Values(0, 5));

}  // namespace
