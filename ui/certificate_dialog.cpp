/*
 * Puts the question whether to trust a server certificate or an SSH host key, and turns the button
 * pressed into a trust decision. The free functions pack host, port and what the server presented
 * into a CertificateQuestion, which goes to the installed answerer or, without one, to a modal
 * dialog built for that one question. The constructor picks the wording by the kind of question
 * and stacks message, details, advice and buttons from top to bottom in one layout. Each button
 * ends the dialog with its own result code, which Ask translates. The answerer is one variable for
 * the whole program, so it affects every question until it is replaced.
 */
#include "ui/certificate_dialog.h"

#include <QFontDatabase>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>
#include <algorithm>

#include "model/known_hosts.h"
#include "ui/accessible_names.h"
#include "ui/certificate_reasons.h"

namespace {

// Result codes of the two trusting buttons. They must differ from each other and from mrCancel,
// because Ask tells the answers apart by the number alone.
constexpr int kOnceResult = 10;
constexpr int kAlwaysResult = 11;
// A SHA-256 digest has 32 bytes, so its pairs fill exactly two lines.
constexpr int kPairsPerLine = 16;

CertificateDialog::Answerer g_answerer;

// A label whose text comes from the server: shown as plain text (a subject
// may hold "<"), wrapped, and selectable so it can be copied.
QLabel* NewValueLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label;
}

// For the program's own sentences, which need not be selectable. Plain text matters here as well,
// since the server's name is filled into some of them.
QLabel* NewTextLabel(const QString& text, QWidget* parent) {
  auto* label = new QLabel(text, parent);
  label->setTextFormat(Qt::PlainText);
  label->setWordWrap(true);
  return label;
}

// A caption beside the first line of its value.
void AddRow(QGridLayout* form, const QString& caption, QLabel* value) {
  // An empty QGridLayout already reports one row, so the first pair lands in row 1 and row 0 stays
  // empty. Each further call appends below the last row.
  const int row = form->rowCount();
  form->addWidget(new QLabel(caption, value->parentWidget()), row, 0, Qt::AlignLeft | Qt::AlignTop);
  form->addWidget(value, row, 1);
}

// One reason alone reads as a sentence; several as a list.
QString ReasonLines(const QStringList& reasons) {
  if (reasons.size() == 1) return reasons.front();
  // The join puts a bullet before every reason but the first, which gets its own here: A and B
  // become "• A" and "• B" on two lines. An empty list would give a lone bullet, so the caller
  // tests for that first.
  return QStringLiteral("• ") + reasons.join(QStringLiteral("\n• "));
}

// The system's English, one fault a line.
QString SystemWords(const TlsCertificate& certificate) {
  QStringList lines;
  for (const TlsCertificateFault& fault : certificate.faults) lines << QString::fromStdString(fault.text);
  // Without single faults the summary text stands in. AddCertificateDetails asks only when that
  // text is not empty, so the row then has words to show.
  if (lines.isEmpty()) lines << QString::fromStdString(certificate.problem_text);
  return lines.join(u'\n');
}

// Makes an existing label bold and sets it beside the style's warning icon. The returned row has
// no parent yet; the caller must add it to a layout, which then owns it.
QLayout* NewWarningRow(QLabel* warning, QWidget* parent) {
  auto* icon = new QLabel(parent);
  const int size = parent->style()->pixelMetric(QStyle::PM_MessageBoxIconSize, nullptr, parent);
  icon->setPixmap(parent->style()->standardIcon(QStyle::SP_MessageBoxWarning, nullptr, parent).pixmap(size, size));
  icon->setAlignment(Qt::AlignTop);
  QFont bold = warning->font();
  bold.setBold(true);
  warning->setFont(bold);
  auto* row = new QHBoxLayout;
  row->addWidget(icon);
  row->addWidget(warning, 1);
  return row;
}

}  // namespace

QString ReadableFingerprint(const std::string& fingerprint) {
  const std::string canonical = NormalizeFingerprint(fingerprint);
  if (canonical.empty()) return QString::fromStdString(fingerprint);
  // Skips the algorithm name up to the colon. Were there no colon, npos + 1 would wrap to 0 and
  // the whole text would be kept.
  const QString digits = QString::fromStdString(canonical.substr(canonical.find(':') + 1)).toUpper();
  QString readable;
  for (int pair = 0; pair * 2 < digits.size(); ++pair) {
    // The separator goes before a pair, never after it, so no line ends in a colon. With 64
    // digits, pairs 0 to 15 form the first line, and pair 16 (16 % 16 == 0) starts the second
    // after a line break.
    if (pair > 0) readable += pair % kPairsPerLine == 0 ? u'\n' : u':';
    readable += digits.mid(pair * 2, 2);
  }
  return readable;
}

QString ServerWithPort(const std::string& host, int port) {
  const QString name = QString::fromStdString(host);
  // A colon in the name is taken as the sign of an IPv6 literal: "a:b" with port 22 becomes
  // "[a:b]:22", because without brackets the port would read as one more group. The host must come
  // without brackets, or it would get a second pair.
  return (name.contains(u':') ? u'[' + name + u']' : name) + u':' + QString::number(port);
}

// What the dialog says, for a certificate or for a host key.
struct QuestionTexts {
  // CertificateTexts and HostKeyTexts fill these fields by position. All are strings, so the
  // compiler would not notice a swap: a field moved or added here needs the same change in both.
  // The type stands outside the unnamed namespace because the header declares it for AddButtons.
  QString title;
  QString unknown;  // %1: the server
  QString changed;  // %1: the server
  QString advice;
  QString cancel_tip;
  QString once_tip;
  QString always_tip;
};

namespace {

// Only the unknown and changed texts pass through arg for the server's name; a %1 in one of the
// others would be shown as it stands.
QuestionTexts CertificateTexts() {
  return {
      QStringLiteral("Zertifikat des Servers prüfen"),
      QStringLiteral("Der Server %1 hat ein Zertifikat vorgelegt, dem das System nicht vertraut."),
      QStringLiteral("Achtung: Der Server %1 hat ein anderes Zertifikat vorgelegt als beim letzten Mal, als "
                     "ihm dauerhaft vertraut wurde. Das kann ein Angriff sein: Jemand könnte sich in die "
                     "Verbindung eingeschaltet haben, um Passwort und Dateien mitzulesen. Dem neuen Zertifikat "
                     "nur vertrauen, wenn sicher ist, dass der Server ein neues Zertifikat erhalten hat."),
      QStringLiteral("Dem Zertifikat nur vertrauen, wenn sein Fingerabdruck mit dem übereinstimmt, den der "
                     "Betreiber des Servers nennt. „Immer vertrauen“ merkt sich das Zertifikat für diesen "
                     "Server und Port; die Frage kommt dann erst wieder, wenn der Server ein anderes vorlegt."),
      QStringLiteral("Keine Verbindung mit diesem Zertifikat"),
      QStringLiteral("Dem Zertifikat nur für diese Verbindung vertrauen"),
      QStringLiteral("Dem Zertifikat für diesen Server und Port dauerhaft vertrauen"),
  };
}

// The advice says ssh-keygen shows the same form, which holds only as long as AddHostKeyDetails
// displays the fingerprint unaltered.
QuestionTexts HostKeyTexts() {
  return {
      QStringLiteral("Schlüssel des Servers prüfen"),
      QStringLiteral("Der Server %1 hat einen Host-Schlüssel vorgelegt, der noch nicht bekannt ist."),
      QStringLiteral("Achtung: Der Server %1 hat einen anderen Host-Schlüssel vorgelegt als den, der für ihn "
                     "bekannt ist. Das kann ein Angriff sein: Jemand könnte sich in die Verbindung "
                     "eingeschaltet haben, um Passwort und Dateien mitzulesen. Dem neuen Schlüssel nur "
                     "vertrauen, wenn sicher ist, dass der Server einen neuen Schlüssel erhalten hat."),
      QStringLiteral("Dem Schlüssel nur vertrauen, wenn sein Fingerabdruck mit dem übereinstimmt, den der "
                     "Betreiber des Servers nennt (ssh-keygen -l zeigt ihn in derselben Form). „Immer "
                     "vertrauen“ merkt sich den Schlüssel für diesen Server und Port; die Frage kommt dann "
                     "erst wieder, wenn der Server einen anderen vorlegt."),
      QStringLiteral("Keine Verbindung mit diesem Schlüssel"),
      QStringLiteral("Dem Schlüssel nur für diese Verbindung vertrauen"),
      QStringLiteral("Dem Schlüssel für diesen Server und Port dauerhaft vertrauen"),
  };
}

// A fingerprint's pairs or characters line up under each other.
void UseFixedFont(QLabel* label) {
  QFont fixed = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  // The system's fixed font brings its own size; taking the label's keeps the fingerprint as large
  // as the text around it.
  fixed.setPointSizeF(label->font().pointSizeF());
  label->setFont(fixed);
}

}  // namespace

// Whether host_key is set decides both the wording and the detail rows. The question is read only
// while the dialog is built; the labels keep their own texts.
CertificateDialog::CertificateDialog(const CertificateQuestion& question, QWidget* parent) : ModalForm(parent) {
  const QuestionTexts texts = question.host_key ? HostKeyTexts() : CertificateTexts();
  const QString server = ServerWithPort(question.host, question.port);
  setWindowTitle(texts.title);
  // Replaces the flags set so far: title, system menu and close box are asked for, minimize and
  // maximize buttons are not.
  setWindowFlags(Qt::Dialog | Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
  auto* layout = new QVBoxLayout(this);

  // Warning stays null in the other branch, so code that uses it must test it first.
  if (question.changed) {
    Warning = NewTextLabel(texts.changed.arg(server), this);
    layout->addLayout(NewWarningRow(Warning, this));
  } else {
    layout->addWidget(NewTextLabel(texts.unknown.arg(server), this));
  }
  if (question.host_key)
    AddHostKeyDetails(*question.host_key, layout);
  else
    AddCertificateDetails(question, layout);
  layout->addWidget(NewTextLabel(texts.advice, this));
  AddButtons(texts, layout);

  NameControlsForAssistiveTools(this);
  // Has to come last: a text added after the measuring would not count towards the smallest size.
  FitToTexts();
}

void CertificateDialog::AddCertificateDetails(const CertificateQuestion& question, QBoxLayout* layout) {
  const TlsCertificate& certificate = question.certificate;
  const QStringList reasons = CertificateReasons(certificate);
  // Without reasons the label is left out rather than added empty, which would leave a gap. The
  // sentences can quote names from the certificate, hence a value label.
  if (!reasons.isEmpty()) layout->addWidget(NewValueLabel(ReasonLines(reasons), this));

  auto* form = new QGridLayout;
  // The values take all spare width, so the captions stay narrow and long names wrap less.
  form->setColumnStretch(1, 1);
  AddRow(form, QStringLiteral("Ausgestellt für:"), NewValueLabel(QString::fromStdString(certificate.subject), this));
  AddRow(form, QStringLiteral("Ausgestellt von:"), NewValueLabel(QString::fromStdString(certificate.issuer), this));
  AddRow(form, QStringLiteral("Gültig ab:"), NewValueLabel(QString::fromStdString(certificate.not_before), this));
  AddRow(form, QStringLiteral("Gültig bis:"), NewValueLabel(QString::fromStdString(certificate.not_after), this));
  Fingerprint = NewValueLabel(ReadableFingerprint(certificate.fingerprint), this);
  Fingerprint->setWordWrap(false);  // the lines are broken between pairs already
  UseFixedFont(Fingerprint);
  AddRow(form, QStringLiteral("SHA-256-Fingerabdruck:"), Fingerprint);
  if (!certificate.problem_text.empty())
    AddRow(form, QStringLiteral("Meldung des Systems:"), NewValueLabel(SystemWords(certificate), this));
  layout->addLayout(form);
}

// The fingerprint stays in OpenSSH's own form, the one ssh-keygen and the
// server's operator show, so it can be compared character for character.
void CertificateDialog::AddHostKeyDetails(const HostKeyInfo& key, QBoxLayout* layout) {
  auto* form = new QGridLayout;
  form->setColumnStretch(1, 1);
  AddRow(form, QStringLiteral("Schlüsseltyp:"), NewValueLabel(QString::fromStdString(key.key_type), this));
  // ReadableFingerprint would be wrong here: it changes letters to upper case, which is harmless
  // for hex digits but alters OpenSSH's case-sensitive Base64.
  Fingerprint = NewValueLabel(QString::fromStdString(key.fingerprint), this);
  Fingerprint->setWordWrap(false);  // a break inside would hide where it ends
  UseFixedFont(Fingerprint);
  AddRow(form, QStringLiteral("Fingerabdruck:"), Fingerprint);
  layout->addLayout(form);
}

void CertificateDialog::AddButtons(const QuestionTexts& texts, QBoxLayout* layout) {
  // Tab order follows creation, so it runs Cancel, Once, Always, the reverse of the order on
  // screen.
  CancelButton = new QPushButton(QStringLiteral("&Abbrechen"), this);
  CancelButton->setToolTip(texts.cancel_tip);
  OnceButton = new QPushButton(QStringLiteral("&Einmal vertrauen"), this);
  OnceButton->setToolTip(texts.once_tip);
  AlwaysButton = new QPushButton(QStringLiteral("&Immer vertrauen"), this);
  AlwaysButton->setToolTip(texts.always_tip);
  auto* buttons = new QHBoxLayout;
  buttons->addStretch(1);
  buttons->addWidget(AlwaysButton);
  buttons->addWidget(OnceButton);
  buttons->addWidget(CancelButton);
  layout->addSpacing(fontMetrics().height() / 2);
  layout->addLayout(buttons);
  // Both calls are needed. In a dialog the focused push button takes Enter, so the default alone
  // would not hold if another button had the focus; the focus also makes Space cancel.
  CancelButton->setDefault(true);
  CancelButton->setFocus();

  // done closes the dialog and makes the exec call in Ask return the given code.
  connect(CancelButton, &QPushButton::clicked, this, [this] { done(mrCancel); });
  connect(OnceButton, &QPushButton::clicked, this, [this] { done(kOnceResult); });
  connect(AlwaysButton, &QPushButton::clicked, this, [this] { done(kAlwaysResult); });
}

// Wide enough for the texts to wrap into readable lines, and tall enough for
// all of them at that width. Qt gives a window whose texts wrap no minimum
// height of its own, so a window made smaller would cut them off: the
// smallest size is set here instead. A wider window needs no more height.
void CertificateDialog::FitToTexts() {
  // Polishing applies the style's fonts and activating takes in the widgets just added; the
  // measurements below depend on both.
  ensurePolished();
  layout()->activate();
  // Seventy average characters, or more if the layout cannot shrink that far, for instance because
  // of the unwrapped fingerprint. At 7 pixels a character the first value is 490, so a layout
  // minimum of 520 would win.
  const int width = std::max(fontMetrics().averageCharWidth() * 70, layout()->minimumSize().width());
  // Wrapped labels get taller as they get narrower, so the width must be settled before the height
  // can be asked for.
  const QSize smallest(width, layout()->totalHeightForWidth(width));
  setMinimumSize(smallest);
  resize(smallest);
}

TlsTrust CertificateDialog::Ask() {
  switch (exec()) {
    case kOnceResult:
      return TlsTrust::kOnce;
    case kAlwaysResult:
      return TlsTrust::kAlways;
    // Takes mrCancel, Escape, the close box and any unexpected code, so trust comes only from the
    // two codes named above.
    default:
      return TlsTrust::kCancel;
  }
}

// Passing an empty function brings the dialog back.
void CertificateDialog::SetAnswerer(Answerer answerer) { g_answerer = std::move(answerer); }

TlsTrust AskAboutCertificate(QWidget* parent, const std::string& host, int port, const TlsCertificate& certificate,
                             bool changed) {
  // host_key is left unset, which selects the certificate wording and rows.
  const CertificateQuestion question{host, port, certificate, changed};
  if (g_answerer) return g_answerer(question);
  CertificateDialog dialog(question, parent);
  return dialog.Ask();
}

AskAboutCertificateFunction CertificateQuestionFor(QWidget* parent, const std::string& host, int port) {
  // Host and port are copied into the function, but the parent is held as a bare pointer, so it
  // must still exist when the function is called.
  return [parent, host, port](const TlsCertificate& certificate, bool changed) {
    return AskAboutCertificate(parent, host, port, certificate, changed);
  };
}

TrustAnswer AskAboutServer(QWidget* parent, const std::string& host, int port, const TrustQuestion& question) {
  CertificateQuestion asked{host, port, question.certificate, false};
  if (question.kind == TrustQuestion::Kind::kHostKey) {
    asked.changed = question.host_key.status == HostKeyStatus::kChanged;
    asked.host_key = question.host_key;
  } else {
    // Without a kept fingerprint the server counts as new, not changed. The strings are compared
    // exactly, so both must be in the same form: a difference in letter case alone would already
    // count as a change.
    asked.changed = question.kept_fingerprint && *question.kept_fingerprint != question.certificate.fingerprint;
  }
  // The temporary dialog lives until the end of this statement, long enough for Ask to return its
  // answer.
  const TlsTrust trust = g_answerer ? g_answerer(asked) : CertificateDialog(asked, parent).Ask();
  switch (trust) {
    case TlsTrust::kOnce: return TrustAnswer::kOnce;
    case TlsTrust::kAlways: return TrustAnswer::kAlways;
    // There is no default case, so a compiler that checks enum switches can point out a new value;
    // one that slipped through would end as a cancel below.
    case TlsTrust::kCancel: break;
  }
  return TrustAnswer::kCancel;
}
