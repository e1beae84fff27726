/*
 * Turns the three button roles and their states into colours and a Qt style sheet. look maps role
 * flags and states to a fill, a text colour and an opacity. styleSheet calls look once per
 * selector and emits one rule per state. apply marks a single button with the dynamic properties
 * those selectors match, then re-polishes it so the sheet is matched again. The sheet only draws
 * buttons under the widget that carries it.
 */
#include "ui/theme/norv_button_style.h"

#include "ui/theme/norv_theme.h"

#include <QAbstractButton>
#include <QStyle>

namespace norv {

// Destructive is tested first, so a button that is both destructive and prominent gets the red
// fill. Ink text is used only on an enabled, filled button. For example, a disabled prominent
// button gets the panelRaised fill, primary text and opacity 0.45. Pressed lowers the opacity to
// 0.72 only while the button is enabled.
NorvButtonLook NorvButtonStyle::look(bool prominent, bool destructive, bool enabled, bool pressed, bool checked) {
    QColor fill = NorvTheme::panelRaised();
    bool filled = false;
    if (destructive) {
        fill = NorvTheme::red();
        filled = true;
    } else if (prominent || checked) {
        fill = NorvTheme::accent();
        filled = true;
    }
    NorvButtonLook result;
    result.text = (filled && enabled) ? NorvTheme::ink() : NorvTheme::primary();
    result.fill = enabled ? fill : NorvTheme::panelRaised();
    result.opacity = !enabled ? 0.45 : (pressed ? 0.72 : 1.0);
    return result;
}

namespace {

// The opacity is passed to NorvTheme::css for both colours, so a pressed or disabled button dims
// its label together with its fill.
QString rule(const QString& selector, const NorvButtonLook& look) {
    return QStringLiteral("%1 { background: %2; color: %3; }\n")
        .arg(selector, NorvTheme::css(look.fill, look.opacity), NorvTheme::css(look.text, look.opacity));
}

}  // namespace

QString NorvButtonStyle::styleSheet() {
    const QString base = QStringLiteral("QPushButton");
    const QString checked = QStringLiteral("QPushButton:checked");
    const QString prominent = QStringLiteral("QPushButton[norvProminent=\"true\"]");
    const QString destructive = QStringLiteral("QPushButton[norvDestructive=\"true\"]");
    QString sheet = QStringLiteral(
        "QPushButton { border: none; border-radius: 0px; padding: 0px 12px; min-height: 44px;"
        " font-size: %1px; font-weight: 600; }\n")
                        .arg(NorvTheme::commandFont().pixelSize());
    // Later rules of equal weight win: destructive after prominent, disabled last.
    sheet += rule(base, look(false, false, true, false));
    sheet += rule(base + QStringLiteral(":pressed"), look(false, false, true, true));
    sheet += rule(checked, look(false, false, true, false, true));
    sheet += rule(checked + QStringLiteral(":pressed"), look(false, false, true, true, true));
    sheet += rule(prominent, look(true, false, true, false));
    sheet += rule(prominent + QStringLiteral(":pressed"), look(true, false, true, true));
    sheet += rule(destructive, look(false, true, true, false));
    sheet += rule(destructive + QStringLiteral(":pressed"), look(false, true, true, true));
    // Each role selector gets its own :disabled variant, so a disabled prominent or destructive
    // button matches a rule at least as specific as its role rule; being later, that rule wins.
    const NorvButtonLook off = look(false, false, false, false);
    sheet += rule(base + QStringLiteral(":disabled, ") + prominent + QStringLiteral(":disabled, ") +
                      destructive + QStringLiteral(":disabled"),
                  off);
    return sheet;
}

void NorvButtonStyle::apply(QAbstractButton* button, bool prominent, bool destructive) {
    button->setProperty("norvProminent", prominent);
    button->setProperty("norvDestructive", destructive);
    button->setFont(NorvTheme::commandFont());
    // Style sheet selectors do not follow dynamic property changes on their own; unpolish followed
    // by polish makes the new norvProminent and norvDestructive values take effect.
    button->style()->unpolish(button);
    button->style()->polish(button);
}

}  // namespace norv
