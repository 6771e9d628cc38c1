#include "ui/form_layout.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyle>
#include <QStyleOptionGroupBox>
#include <QTextDocument>
#include <QTextEdit>
#include <QWidget>
#include <algorithm>
#include <cmath>

namespace {

struct Factors {
  double across = 1.0;
  double down = 1.0;
};

QString VisibleText(QString text) { return text.remove(QRegularExpression(QStringLiteral("&(?!&)"))); }

QSize ButtonRoom(const QPushButton* button) {
  if (button->text().isEmpty()) return {};
  const QFontMetrics metrics = button->fontMetrics();
  // An average character of air on each side, as a drawn button leaves it.
  const int frame = 2 * button->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, button);
  return {metrics.horizontalAdvance(VisibleText(button->text())) + 2 * metrics.averageCharWidth() + frame,
          metrics.height() + frame + 4};
}

QRect GroupBoxTitle(const QGroupBox* box) {
  QStyleOptionGroupBox option;
  option.initFrom(box);
  option.text = box->title();
  option.subControls = QStyle::SC_GroupBoxLabel | QStyle::SC_GroupBoxFrame;
  return box->style()->subControlRect(QStyle::CC_GroupBox, &option, QStyle::SC_GroupBoxLabel, box);
}

QSize GroupBoxRoom(const QGroupBox* box) {
  if (box->title().isEmpty()) return {};
  const QRect label = GroupBoxTitle(box);
  // The title is indented from the frame's left end; the same air on the right.
  const int indent = std::max(label.left(), 0);
  return {indent + box->fontMetrics().horizontalAdvance(VisibleText(box->title())) + indent + 4, 0};
}

QSize EditRoom(const QLineEdit* edit) {
  const int frame = 2 * edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
  return {0, edit->fontMetrics().height() + frame + 2};
}

// A memo that cannot scroll must show its whole text.
QSize MemoRoom(const QTextEdit* memo) {
  if (memo->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff) return {};
  // Laid out apart from the memo, which lays its own text out only once shown.
  QTextDocument text;
  text.setDefaultFont(memo->font());
  text.setDocumentMargin(memo->document()->documentMargin());
  text.setPlainText(memo->toPlainText());
  const int frame = 2 * memo->frameWidth();
  return {int(std::ceil(text.size().width())) + frame, int(std::ceil(text.size().height())) + frame};
}

// Some styles draw a group box's title above its frame rather than on it, so
// the controls it holds start below the title.
void ClearTitles(Factors& factors, const QWidget* window) {
  for (const QGroupBox* box : window->findChildren<QGroupBox*>()) {
    if (box->window() != window || box->title().isEmpty()) continue;
    const int below_title = GroupBoxTitle(box).bottom() + 3;
    for (const QWidget* child : box->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
      if (child->y() > 0) factors.down = std::max(factors.down, double(below_title) / child->y());
  }
}

void Widen(Factors& factors, QSize room, QSize size) {
  if (room.width() > 0 && size.width() > 0)
    factors.across = std::max(factors.across, double(room.width()) / size.width());
  if (room.height() > 0 && size.height() > 0)
    factors.down = std::max(factors.down, double(room.height()) / size.height());
}

// Scales edges, not sizes, so neighbours that touched still touch; edges are
// rounded up so a scaled size never falls short of its room.
QRect Scaled(const QRect& r, Factors f) {
  const int left = int(std::ceil(r.left() * f.across));
  const int top = int(std::ceil(r.top() * f.down));
  const int right = int(std::ceil((r.left() + r.width()) * f.across));
  const int bottom = int(std::ceil((r.top() + r.height()) * f.down));
  return QRect(left, top, right - left, bottom - top);
}

}  // namespace

QSize TextRoom(const QWidget* control) {
  if (auto* label = qobject_cast<const QLabel*>(control)) return label->text().isEmpty() ? QSize() : label->sizeHint();
  if (auto* check = qobject_cast<const QCheckBox*>(control)) return check->sizeHint();
  if (auto* button = qobject_cast<const QPushButton*>(control)) return ButtonRoom(button);
  if (auto* box = qobject_cast<const QGroupBox*>(control)) return GroupBoxRoom(box);
  if (auto* edit = qobject_cast<const QLineEdit*>(control)) return EditRoom(edit);
  if (auto* memo = qobject_cast<const QTextEdit*>(control)) return MemoRoom(memo);
  return {};
}

void FitToFont(QWidget* window) {
  const QList<QWidget*> children = window->findChildren<QWidget*>();
  Factors factors;
  for (const QWidget* child : children)
    if (child->window() == window) Widen(factors, TextRoom(child), child->size());
  ClearTitles(factors, window);
  if (factors.across == 1.0 && factors.down == 1.0) return;
  for (QWidget* child : children) {
    // Only the window's own rectangles: a memo's scroll bars and viewport
    // follow their memo by themselves.
    QWidget* parent = child->parentWidget();
    if (child->isWindow() || (parent != window && !qobject_cast<QGroupBox*>(parent))) continue;
    child->setGeometry(Scaled(child->geometry(), factors));
  }
  const QSize size = Scaled(QRect(QPoint(0, 0), window->size()), factors).size();
  if (window->minimumSize() == window->maximumSize())
    window->setFixedSize(size);
  else
    window->resize(size);
}

void MakeFixedDialog(QWidget* dialog, int width, int height, CloseBox close_box) {
  const Qt::WindowFlags title = close_box == CloseBox::Offered
                                    ? Qt::WindowTitleHint | Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint
                                    : Qt::CustomizeWindowHint | Qt::WindowTitleHint;
  dialog->setWindowFlags(Qt::Dialog | Qt::MSWindowsFixedSizeDialogHint | title);
  dialog->setFixedSize(width, height);
}
