// Every fixed text of every window fits its control, at the desktop's default
// font and at a much larger one: nothing is cut off, and every control stays
// inside its window. The room is measured the way the style draws the text,
// not the way the windows size themselves.
#include <gtest/gtest.h>

#include <QApplication>
#include <QGroupBox>
#include <QLabel>
#include <QLayout>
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
#include "ui/certificate_dialog.h"
#include "ui/connect_panel.h"
#include "ui/connect_texts.h"
#include "ui/entry_editor.h"
#include "ui/info_dialog.h"
#include "ui/login_prompt.h"
#include "ui/main_window.h"
#include "ui/passphrase_prompt.h"
#include "ui/settings_dialog.h"
#include "ui/upload_dialog.h"

namespace {

QString Visible(QString text) { return text.remove(QRegularExpression(QStringLiteral("&(?!&)"))); }

// Where the style puts a control's text, and how much of it the text takes;
// no text when the control has none.
struct TextPlace {
  QString text;
  QRect room;
  QSize need{};
};

QSize TextSize(const QWidget* w, const QString& text) {
  return {w->fontMetrics().horizontalAdvance(text), w->fontMetrics().height()};
}

TextPlace PlaceOf(const QWidget* w) {
  if (auto* label = qobject_cast<const QLabel*>(w)) {
    const int margin = label->margin() + std::max(label->indent(), 0);
    const QRect room = label->contentsRect().adjusted(margin, margin, -margin, -margin);
    // A wrapping label needs its lines at the width it has; one of several
    // fixed lines needs the widest.
    if (label->wordWrap()) {
      const QRect tall(0, 0, room.width(), 1 << 20);
      return {label->text(), room, label->fontMetrics().boundingRect(tall, Qt::TextWordWrap, label->text()).size()};
    }
    if (label->text().contains(u'\n')) return {label->text(), room, label->fontMetrics().size(0, label->text())};
    return {label->text(), room, TextSize(label, label->text())};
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
    if (!control->isVisibleTo(&window)) continue;  // shows no text, and is laid out only once shown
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

// A window laid out by Qt's layouts at the smallest size it allows. Hidden,
// it would lay out its controls only once shown.
std::unique_ptr<QWidget> LaidOut(std::unique_ptr<QWidget> window) {
  window->resize(window->minimumSize());
  window->layout()->setGeometry(window->rect());
  return window;
}

// A certificate with every text as long as real ones get.
CertificateQuestion LongQuestion(bool changed) {
  TlsCertificate certificate;
  certificate.subject = "CN=ftp.hosting-provider-with-a-long-name.example.org, OU=Kundenserver Rechenzentrum Nord, "
                        "O=Beispiel Hosting GmbH & Co. KG, L=Mönchengladbach, ST=Nordrhein-Westfalen, C=DE";
  certificate.issuer = "CN=Beispiel Hosting GmbH Intermediate Certification Authority 2026, O=Beispiel Hosting "
                       "GmbH & Co. KG, C=DE";
  certificate.not_before = "2026-12-15 10:54:25 UTC";
  certificate.not_after = "2027-12-15 10:54:25 UTC";
  certificate.fingerprint = "SHA256:" + std::string(64, 'b');
  certificate.problem = TlsCertificateProblem::kNameMismatch;
  certificate.problem_text =
      "Hostname mismatch: certificate is valid for ftp.hosting-provider-with-a-long-name.example.org";
  return {"2001:db8:1234:5678:9abc:def0:1234:5678", 65535, certificate, changed};
}

// A host key of the longest type, for a server with the longest address.
CertificateQuestion LongHostKeyQuestion(bool changed) {
  HostKeyInfo key{"2001:db8:1234:5678:9abc:def0:1234:5678", 65535, "ecdsa-sha2-nistp521",
                  "SHA256:" + std::string(43, 'b'), changed ? HostKeyStatus::kChanged : HostKeyStatus::kUnknown};
  return {key.host, key.port, {}, changed, key};
}

// The main window while an upload connects to a server with a long name, at
// the step with the longest text.
std::unique_ptr<QWidget> ConnectingMainWindow() {
  auto window = std::make_unique<TForm2>();
  window->ConnectPanel1->Start(QStringLiteral("ftpes://ftp.hosting-provider-with-a-long-name.example.org:65535"));
  window->ConnectPanel1->ShowStep(ConnectStepText(ConnectStep::kPreparing));
  window->show();
  return window;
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
      {"main window connecting", ConnectingMainWindow},
      {"entry editor", [] { return std::make_unique<TForm3>(); }},
      {"upload dialog", [] { return std::make_unique<TForm4>(); }},
      {"login prompt", [] { return std::make_unique<TForm5>(); }},
      {"settings", [] { return std::make_unique<TSelvaronEinstellungenDlg>(); }},
      {"info", [] { return std::make_unique<TSelvaronInfoDlg>(); }},
      {"certificate question", [] { return LaidOut(std::make_unique<CertificateDialog>(LongQuestion(false))); }},
      {"changed certificate", [] { return LaidOut(std::make_unique<CertificateDialog>(LongQuestion(true))); }},
      {"host key question", [] { return LaidOut(std::make_unique<CertificateDialog>(LongHostKeyQuestion(false))); }},
      {"changed host key", [] { return LaidOut(std::make_unique<CertificateDialog>(LongHostKeyQuestion(true))); }},
      {"passphrase", [] {
         return LaidOut(std::make_unique<PassphrasePrompt>("/home/anna-maria.mustermann/.ssh/id_ecdsa_hosting_provider"));
       }},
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
