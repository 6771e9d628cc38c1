/*
 * Builds questions about a server's TLS certificate or SSH host key and checks what
 * CertificateDialog shows for them and which answer each way of closing it gives. Tests of texts
 * and buttons read the widgets straight after construction. Tests of answers register a WhenModal
 * callback first and then call Ask, so that the callback acts on the open dialog. Two further
 * tests put an answerer in place of the dialog and go through CertificateQuestionFor and
 * AskAboutServer. The answerer is set through a static function and its lambdas refer to local
 * variables, so each of these tests sets it back to nullptr before those locals go.
 */
#include "ui/certificate_dialog.h"

#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include <QAccessible>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QTest>
#include <functional>

#include "tests/ui/when_modal.h"

namespace {

// The 64 hex digits are 32 bytes, the length of a SHA-256 digest. The same 16 digits come four
// times, so both rows of kReadable read alike.
const std::string kFingerprint = "SHA256:0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
// What the dialog makes of kFingerprint: prefix dropped, upper case, a colon between bytes and a
// line break after the 16th.
const QString kReadable = QStringLiteral(
    "01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF\n"
    "01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF");

CertificateQuestion Question(bool changed) {
  TlsCertificate certificate;
  // The angle brackets look like markup. The test looks for this text literally in the labels, so
  // a dialog that put &lt;Test&gt; there would fail it.
  certificate.subject = "CN=ftp.example.org, O=Example <Test>";
  certificate.issuer = "CN=ftp.example.org, O=Example <Test>";
  certificate.not_before = "2026-12-15 10:54:25 UTC";
  certificate.not_after = "2027-12-15 10:54:25 UTC";
  certificate.fingerprint = kFingerprint;
  certificate.problem = TlsCertificateProblem::kUntrustedIssuer;
  certificate.problem_text = "self-signed certificate";
  // The host is a bare IPv6 address; the dialog has to add the brackets, giving
  // "[2001:db8::1]:990". The host_key member is left out and stays empty, which makes this a
  // question about a certificate.
  return {"2001:db8::1", 990, certificate, changed};
}

// Unpadded base64: 43 characters for 32 bytes. Case carries meaning here, so the upper-casing done
// for certificate fingerprints would turn this into another value.
const std::string kKeyFingerprint = "SHA256:nThbg6kXUpJWGl7E1IGOCspRomTxdCARLviKw6E5SY8";

CertificateQuestion KeyQuestion(bool changed) {
  const HostKeyInfo key{"2001:db8::1", 2222, "ssh-ed25519", kKeyFingerprint,
                        changed ? HostKeyStatus::kChanged : HostKeyStatus::kUnknown};
  // Host and port are given twice, once for the question and once inside the key. The certificate
  // stays empty; the filled host_key is what marks a host key question.
  return {key.host, key.port, {}, changed, key};
}

// Every text the dialog shows, one after another.
QString ShownTexts(const QWidget& dialog) {
  QString texts;
  // The line break after each label keeps the end of one and the start of the next from forming a
  // match that no label shows. Button captions are not labels and so are not part of the result.
  for (const QLabel* label : dialog.findChildren<QLabel*>()) texts += label->text() + u'\n';
  return texts;
}

TEST(CertificateDialog, ShowsServerProblemCertificateAndReadableFingerprint) {
  CertificateDialog dialog(Question(false));
  EXPECT_EQ(dialog.Fingerprint->text(), kReadable);
  EXPECT_TRUE(dialog.Fingerprint->textInteractionFlags() & Qt::TextSelectableByMouse);
  const QString texts = ShownTexts(dialog);
  for (const char* part :
       {"[2001:db8::1]:990", "selbst signiert", "Meldung des Systems:", "self-signed certificate",
        "CN=ftp.example.org, O=Example <Test>", "2026-12-15 10:54:25 UTC", "2027-12-15 10:54:25 UTC"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(part))) << part;
  // An unchanged question has no warning widget at all, so code that uses Warning must check the
  // pointer first.
  EXPECT_EQ(dialog.Warning, nullptr);
  // The names the end-to-end test and screen readers find the buttons by.
  for (auto [button, name] :
       {std::pair{dialog.CancelButton, "Abbrechen"}, std::pair{dialog.OnceButton, "Einmal vertrauen"},
        std::pair{dialog.AlwaysButton, "Immer vertrauen"}})
    EXPECT_EQ(QAccessible::queryAccessibleInterface(button)->text(QAccessible::Name), QString::fromUtf8(name));
  EXPECT_FALSE(texts.contains(QStringLiteral("Angriff")));
  // A fingerprint that is not one is shown as it came, not made up.
  CertificateQuestion odd = Question(false);
  // Both the prefix and the length are wrong for a SHA-256 digest, so regrouping must not be
  // tried.
  odd.certificate.fingerprint = "SHA1:ab";
  EXPECT_EQ(CertificateDialog(odd).Fingerprint->text(), "SHA1:ab");
}

// Each fault the checks found is a German sentence above the certificate;
// the system's English stays in its details.
TEST(CertificateDialog, NamesEveryFaultInGermanAndKeepsTheSystemsWords) {
  CertificateQuestion question = Question(false);
  // Depth 0 is the server's own certificate. The two faults become two bullet sentences, in this
  // order.
  question.certificate.faults = {{X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT, 0, "self-signed certificate"},
                                 {X509_V_ERR_IP_ADDRESS_MISMATCH, 0, "IP address mismatch"}};
  // The system's words are joined with "; " here, but the dialog is expected to show them one to a
  // line.
  question.certificate.problem_text = "self-signed certificate; IP address mismatch";
  // These names and checked_name fill the second sentence: issued for selvaron-test.local, not for
  // 2001:db8::1.
  question.certificate.names = {"selvaron-test.local"};
  question.certificate.checked_name = "2001:db8::1";
  // The dialog is a temporary and gone after this statement; the texts are copies and outlive it.
  const QString texts = ShownTexts(CertificateDialog(question));
  for (const char* line :
       {"• Das Zertifikat ist selbst signiert: keine Stelle, der das System vertraut, bürgt dafür.\n"
        "• Das Zertifikat ist ausgestellt für selvaron-test.local, nicht für 2001:db8::1.\n",
        "Meldung des Systems:", "self-signed certificate\nIP address mismatch\n"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(line))) << texts.toStdString();
}

// Access keys are shortcuts, which go to the active window only; the button
// they press shows itself pressed for a moment before it acts.
void PressAccessKey(QWidget& window, Qt::Key key) {
  window.activateWindow();
  // A failed ASSERT leaves this function but not its caller, which then finds the dialog still
  // visible and closes it.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
  QTest::keyClick(window.focusWidget(), key, Qt::AltModifier);
  (void)QTest::qWaitFor([&] { return !window.isVisible(); }, 2000);  // the caller sees a window left open
}

TEST(CertificateDialog, EachButtonGivesItsAnswerAndEverythingElseCancels) {
  // One row for each way to leave the dialog, with the answer Ask must return. The Enter row sends
  // the key to whichever widget has the focus, so it expects kCancel because Cancel is focused on
  // opening.
  const struct {
    const char* name;
    std::function<void(CertificateDialog&)> act;
    TlsTrust answer;
  } ways[] = {
      {.name = "Abbrechen", .act = [](CertificateDialog& d) { d.CancelButton->click(); }, .answer = TlsTrust::kCancel},
      {.name = "Einmal vertrauen", .act = [](CertificateDialog& d) { d.OnceButton->click(); },
       .answer = TlsTrust::kOnce},
      {.name = "Immer vertrauen", .act = [](CertificateDialog& d) { d.AlwaysButton->click(); },
       .answer = TlsTrust::kAlways},
      {.name = "access key of once", .act = [](CertificateDialog& d) { PressAccessKey(d, Qt::Key_E); },
       .answer = TlsTrust::kOnce},
      {.name = "access key of always", .act = [](CertificateDialog& d) { PressAccessKey(d, Qt::Key_I); },
       .answer = TlsTrust::kAlways},
      {.name = "Escape", .act = [](CertificateDialog& d) { QTest::keyClick(&d, Qt::Key_Escape); },
       .answer = TlsTrust::kCancel},
      {.name = "close box", .act = [](CertificateDialog& d) { d.close(); }, .answer = TlsTrust::kCancel},
      {.name = "Enter", .act = [](CertificateDialog& d) { QTest::keyClick(d.focusWidget(), Qt::Key_Return); },
       .answer = TlsTrust::kCancel},
  };
  // Four questions times eight ways make 32 runs: neither the kind of question nor a change may
  // alter what a button or key means.
  for (const CertificateQuestion& question : {Question(false), Question(true), KeyQuestion(false), KeyQuestion(true)}) {
    for (const auto& way : ways) {
      SCOPED_TRACE(std::string(way.name) + (question.host_key ? ", host key" : "") + (question.changed ? ", changed" : ""));
      // A new dialog for each run, so no result or focus carries over from the one before.
      CertificateDialog dialog(question);
      // Must be registered before Ask, which does not return until the dialog is closed.
      WhenModal<CertificateDialog>([&](CertificateDialog& d) {
        way.act(d);
        // Without this a way that fails to close the dialog would leave Ask waiting forever. The
        // failure is recorded separately because the forced cancel can equal the expected answer.
        if (d.isVisible()) {
          ADD_FAILURE() << "the dialog is still open";
          d.done(mrCancel);
        }
      });
      EXPECT_EQ(dialog.Ask(), way.answer);
    }
  }
}

TEST(CertificateDialog, AChangedCertificateOrHostKeyWarnsPlainlyAndCancelIsTheDefault) {
  const struct {
    CertificateQuestion question;
    const char* warning;
  } cases[] = {
      {.question = Question(true), .warning = "Achtung: Der Server [2001:db8::1]:990 hat ein anderes Zertifikat vorgelegt"},
      {.question = KeyQuestion(true),
       .warning = "Achtung: Der Server [2001:db8::1]:2222 hat einen anderen Host-Schlüssel vorgelegt"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.warning);
    CertificateDialog dialog(c.question);
    // ASSERT rather than EXPECT, since the next lines go through the pointer.
    ASSERT_NE(dialog.Warning, nullptr);
    EXPECT_TRUE(dialog.Warning->text().startsWith(QString::fromUtf8(c.warning)));
    EXPECT_TRUE(dialog.Warning->text().contains(QStringLiteral("Das kann ein Angriff sein")));
    EXPECT_TRUE(dialog.Warning->font().bold());
    EXPECT_TRUE(dialog.CancelButton->isDefault());
    EXPECT_FALSE(dialog.OnceButton->isDefault());
    EXPECT_FALSE(dialog.AlwaysButton->isDefault());
    bool cancel_focused = false;
    WhenModal<CertificateDialog>([&](CertificateDialog& d) {
      // The focus is read while the dialog is open and kept in a local, because it is checked
      // after Ask has returned and the dialog is closed.
      cancel_focused = d.focusWidget() == d.CancelButton;
      d.CancelButton->click();
    });
    dialog.Ask();
    EXPECT_TRUE(cancel_focused);
  }
}

TEST(CertificateDialog, TheAnswererStandsInForTheDialogAndSeesTheQuestion) {
  CertificateQuestion seen;
  CertificateDialog::SetAnswerer([&](const CertificateQuestion& question) {
    // The question is copied so that it can be checked after the call.
    seen = question;
    return TlsTrust::kOnce;
  });
  // The first call fixes host and port, and the function it returns takes the certificate and the
  // changed flag. The address and port 990 inside Question(true) are therefore not used, and the
  // answerer must see ftp.example.org and 21.
  const TlsTrust answer = CertificateQuestionFor(nullptr, "ftp.example.org", 21)(Question(true).certificate, true);
  CertificateDialog::SetAnswerer(nullptr);
  EXPECT_EQ(answer, TlsTrust::kOnce);
  EXPECT_EQ(seen.host, "ftp.example.org");
  EXPECT_EQ(seen.port, 21);
  EXPECT_TRUE(seen.changed);
  EXPECT_EQ(seen.certificate.fingerprint, kFingerprint);
}

// The key's own form, as ssh-keygen -l and the server's operator show it:
// neither regrouped nor re-encoded.
TEST(CertificateDialog, AHostKeyShowsItsTypeAndOpenSshFingerprintAndNoCertificate) {
  CertificateDialog dialog(KeyQuestion(false));
  EXPECT_EQ(dialog.windowTitle(), QStringLiteral("Schlüssel des Servers prüfen"));
  EXPECT_EQ(dialog.Fingerprint->text(), QString::fromStdString(kKeyFingerprint));
  EXPECT_TRUE(dialog.Fingerprint->textInteractionFlags() & Qt::TextSelectableByMouse);
  const QString texts = ShownTexts(dialog);
  for (const char* part : {"[2001:db8::1]:2222", "Host-Schlüssel", "ssh-ed25519", "Schlüsseltyp:"})
    EXPECT_TRUE(texts.contains(QString::fromUtf8(part))) << part;
  // Words from the certificate form and from the warning: a key that is merely unknown must bring
  // up neither.
  for (const char* part : {"Zertifikat", "Ausgestellt", "Angriff"})
    EXPECT_FALSE(texts.contains(QString::fromUtf8(part))) << part;
  EXPECT_EQ(dialog.Warning, nullptr);
  EXPECT_TRUE(dialog.CancelButton->isDefault());
}

TEST(CertificateDialog, TheAnswererAnswersASessionsQuestionsAndEachAnswerBecomesTheSessions) {
  // Pairs the dialog's answer type with the session's; a new answer needs a row here.
  const struct {
    TlsTrust answer;
    TrustAnswer decision;
  } cases[] = {{.answer = TlsTrust::kCancel, .decision = TrustAnswer::kCancel},
               {.answer = TlsTrust::kOnce, .decision = TrustAnswer::kOnce},
               {.answer = TlsTrust::kAlways, .decision = TrustAnswer::kAlways}};
  for (const auto& c : cases) {
    CertificateQuestion seen;
    CertificateDialog::SetAnswerer([&](const CertificateQuestion& question) {
      seen = question;
      return c.answer;
    });
    // The key has the status kChanged, and nothing else in this question says so; seen.changed
    // below must come from it.
    const TrustQuestion key{.kind = TrustQuestion::Kind::kHostKey, .host_key = *KeyQuestion(true).host_key};
    const TrustAnswer decision = AskAboutServer(nullptr, "2001:db8::1", 2222, key);
    // Reset before the checks, as the ASSERT below may leave the test early and the lambda refers
    // to locals of this loop.
    CertificateDialog::SetAnswerer(nullptr);
    EXPECT_EQ(decision, c.decision);
    ASSERT_TRUE(seen.host_key.has_value());
    EXPECT_EQ(seen.host, "2001:db8::1");
    EXPECT_EQ(seen.port, 2222);
    EXPECT_TRUE(seen.changed);
    EXPECT_EQ(seen.host_key->key_type, "ssh-ed25519");
    EXPECT_EQ(seen.host_key->fingerprint, kKeyFingerprint);
  }
  // A certificate is changed where the known hosts keep another one.
  for (const std::optional<std::string>& kept : {std::optional<std::string>(), std::optional<std::string>("SHA256:00")}) {
    CertificateQuestion seen;
    CertificateDialog::SetAnswerer([&](const CertificateQuestion& question) {
      seen = question;
      return TlsTrust::kOnce;
    });
    // With nothing kept the certificate is new and changed is false. With "SHA256:00" kept against
    // "SHA256:ff" offered, changed is true.
    TrustQuestion certificate{.kind = TrustQuestion::Kind::kCertificate, .kept_fingerprint = kept};
    certificate.certificate.fingerprint = "SHA256:ff";
    EXPECT_EQ(AskAboutServer(nullptr, "ftp.example.com", 990, certificate), TrustAnswer::kOnce);
    CertificateDialog::SetAnswerer(nullptr);
    EXPECT_FALSE(seen.host_key.has_value());
    EXPECT_EQ(seen.certificate.fingerprint, "SHA256:ff");
    EXPECT_EQ(seen.changed, kept.has_value());
  }
}

}  // namespace
