#pragma once
// Free text (a device's or an endpoint's name) as the text of a button, menu or action.

#include <QString>

namespace norv {

// Buttons, menus and actions take a single "&" for the mark of a shortcut letter and hide it;
// doubled, it shows as written.
inline QString buttonText(const QString& text) {
    return QString(text).replace(QLatin1Char('&'), QStringLiteral("&&"));
}

}  // namespace norv
