/*
 * Builds a window's child widgets from a dialog template and finds them again by id. Each item
 * becomes a widget of its kind, parented to the window. The item's id is stored both as the
 * "controlId" property and as the object name. The widget is then placed at the item's geometry
 * and disabled or hidden by its style bits. Runs of radio buttons share one exclusive button
 * group.
 */
#include <QButtonGroup>
#include <QGroupBox>
#include <QPushButton>
#include <QLabel>
#include <QLineEdit>
#include <QRadioButton>
#include <QVariant>
#include <QWidget>

#include "app/widgets/DialogTemplate.h"
#include "app/widgets/CButtonST.h"
#include "app/widgets/CColorStaticST.h"
#include "app/widgets/CReadOnlyEdit.h"
#include "app/widgets/CTextProgressCtrl.h"

namespace tarvix::app {

namespace {
// Creates a new child of window for each handled kind, setting the item's text where that kind
// shows one; a kind outside the switch yields nullptr.
QWidget* createControl(QWidget* window, const TemplateItem& item) {
  const QString text = QString::fromUtf8(item.text);
  switch (item.kind) {
    case ControlKind::Static: {
      auto* label = new CColorStaticST(window);
      label->setText(text);
      return label;
    }
    case ControlKind::Picture: {
      auto* picture = new QLabel(window);
      picture->setTextFormat(Qt::PlainText);
      return picture;
    }
    case ControlKind::RadioButton: {
      auto* radio = new QRadioButton(text, window);
      radio->setFocusPolicy(Qt::TabFocus);  // reached with Tab, chosen with Space
      radio->setAutoExclusive(false);  // exclusivity comes from the group below
      return radio;
    }
    case ControlKind::PushButton: {
      auto* button = new CButtonST(window);
      button->setText(text);
      button->setFocusPolicy((item.style & kTabStop) ? Qt::TabFocus : Qt::NoFocus);
      return button;
    }
    case ControlKind::Edit: {
      auto* edit = new QLineEdit(window);
      edit->setText(text);
      edit->setReadOnly(item.style & kReadOnly);
      return edit;
    }
    case ControlKind::TextButton: {
      auto* button = new QPushButton(text, window);
      // StrongFocus also takes focus on a click, unlike the TabFocus used for CButtonST above.
      button->setFocusPolicy((item.style & kTabStop) ? Qt::StrongFocus : Qt::NoFocus);
      return button;
    }
    case ControlKind::ReadOnlyEdit: {
      auto* edit = new CReadOnlyEdit(window);
      edit->setPlainText(text);
      return edit;
    }
    case ControlKind::Progress:
      return new CTextProgressCtrl(window);
    case ControlKind::Group:
      return new QGroupBox(text, window);
  }
  return nullptr;
}
}  // namespace

// Returns the first direct child whose "controlId" equals id, or nullptr; a child without that
// property reads as 0 through toInt.
QWidget* templateControl(const QWidget* window, int id) {
  if (!window) return nullptr;
  for (QWidget* child : window->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
    if (child->property("controlId").toInt() == id) return child;
  }
  return nullptr;
}

void buildTemplateControls(QWidget* window, const DialogTemplate& dialog) {
  QButtonGroup* group = nullptr;
  for (const TemplateItem& item : dialog.items) {
    QWidget* control = createControl(window, item);
    // The id stored here is what templateControl matches on.
    control->setProperty("controlId", item.id);
    control->setObjectName(QString::number(item.id));
    control->setGeometry(item.x, item.y, item.cx, item.cy);
    if (item.style & kDisabled) control->setEnabled(false);
    if (item.style & kHidden) control->hide();
    // Example: radio(start), radio, radio(start), static, radio gives three groups: the first two
    // buttons, the third alone, and the last alone.
    if (item.kind == ControlKind::RadioButton) {
      // A radio group runs from a group start to the next group start or other control kind.
      if ((item.style & kGroupStart) || !group) {
        // Parented to the window, so the group is deleted with it.
        group = new QButtonGroup(window);
        group->setExclusive(true);
      }
      group->addButton(static_cast<QRadioButton*>(control), item.id);
    } else {
      // Any non-radio item ends the current run, so the next radio button opens a new group.
      group = nullptr;
    }
  }
}

}  // namespace tarvix::app
