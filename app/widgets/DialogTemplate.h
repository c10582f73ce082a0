#pragma once
// Dialog templates as data: the window's font, its size in dialog units and its controls in
// template order. A window is built from its table (buildTemplateControls) and laid out by
// DialogFontScaler; nothing places a template control statement by statement.

#include <QWidget>
#include <span>

namespace tarvix::app {

enum class ControlKind {
  Static,       // a coloured label (CColorStaticST); also the preview area
  Picture,      // a device picture
  RadioButton,  // flat automatic radio button without tab stop
  PushButton,   // image button (CButtonST)
  TextButton,   // plain push button with its caption
  Edit,         // single-line edit
  ReadOnlyEdit, // multi-line read-only output box (CReadOnlyEdit)
  Progress,     // text progress bar (CTextProgressCtrl)
  Group,        // a group box frame with its title
};

enum ControlStyle : unsigned {
  kGroupStart = 1u << 0,
  kDisabled = 1u << 1,
  kNotify = 1u << 2,
  kTabStop = 1u << 3,
  kHidden = 1u << 4,
  kMultiLine = 1u << 5,
  kReadOnly = 1u << 6,
};

struct TemplateItem {
  // Labels and group boxes that the program never addresses have ids from 20000 up, so the
  // layout walk can find every item by its id.
  int id;
  ControlKind kind;
  int x, y, cx, cy;  // dialog units
  const char* text;  // template text, "" when none
  unsigned style;    // ControlStyle bits
};

struct DialogTemplate {
  int id;
  const char* faceName;  // nullptr: no font in the template
  int pointSize;
  int weight;
  bool italic;
  int cx, cy;  // dialog units
  std::span<const TemplateItem> items;
};

// The control with template id `id` among `window`'s children; nullptr when there is none.
// Controls carry their id in the "controlId" property and as object name.
QWidget* templateControl(const QWidget* window, int id);

// The control with template id `id` as the class its template kind makes. A template that
// made another class there, or none, is a fault of the program: it stops at the first use.
template <class T>
T& templateControlAs(const QWidget* window, int id) {
  T* control = qobject_cast<T*>(templateControl(window, id));
  if (!control) qFatal("control %d is no %s", id, T::staticMetaObject.className());
  return *control;
}

}  // namespace tarvix::app

namespace tarvix::app {
// Creates `dialog`'s controls as children of `window`, in template order, each with its id,
// template text and style (disabled, hidden, radio groups as exclusive groups), at its
// rectangle in dialog units converted later by DialogFontScaler.
void buildTemplateControls(QWidget* window, const DialogTemplate& dialog);
}  // namespace tarvix::app
