/*
 * Read-only plain-text box, black on light grey by default, whose two colour fields are copied
 * into the palette's Text and Base roles each time either one is set.
 */
#include "app/widgets/CReadOnlyEdit.h"

#include <QPalette>

namespace tarvix::app {

CReadOnlyEdit::CReadOnlyEdit(QWidget* parent)
    : QPlainTextEdit(parent), text_(Qt::black), background_(QColor(0xD2, 0xD2, 0xD2)) {
  setReadOnly(true);
  applyColours();
}

void CReadOnlyEdit::SetTextColor(const QColor& colour) {
  text_ = colour;
  applyColours();
}

void CReadOnlyEdit::SetBkColor(const QColor& colour) {
  background_ = colour;
  applyColours();
}

void CReadOnlyEdit::applyColours() {
  QPalette p = palette();
  p.setColor(QPalette::Text, text_);
  p.setColor(QPalette::Base, background_);
  setPalette(p);
}

}  // namespace tarvix::app
