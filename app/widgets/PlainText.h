#pragma once
// Qt guesses from the text whether a tooltip is rich text, so a device name such as
// "<img src=...>" would be rendered, and its image file opened. Such text is escaped instead.

#include <QString>
#include <QTextDocument>

namespace tarvix::app {

inline QString plainToolTip(const QString& text) {
  return Qt::mightBeRichText(text) ? Qt::convertFromPlainText(text, Qt::WhiteSpaceNoWrap) : text;
}

}  // namespace tarvix::app
