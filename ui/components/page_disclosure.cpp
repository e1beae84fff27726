/*
 * A collapsible section: a checkable tool button shows the title with an arrow, and a body widget
 * sits below it. The button's checked state alone decides whether the body is shown. Toggling the
 * button, by a click or by setExpanded, turns the arrow between right and down and shows or hides
 * the body. Callers add content through bodyLayout(). The section starts collapsed.
 */
#include "ui/components/page_disclosure.h"

#include "ui/components/button_text.h"
#include "ui/theme/norv_theme.h"

#include <QToolButton>
#include <QVBoxLayout>

namespace norv {

PageDisclosure::PageDisclosure(const QString& title, QWidget* parent)
    : QWidget(parent), toggle_(new QToolButton(this)), body_(new QWidget(this)), bodyLayout_(new QVBoxLayout(body_)) {
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);
    setTitle(title);
    toggle_->setCheckable(true);
    toggle_->setChecked(false);
    toggle_->setArrowType(Qt::RightArrow);
    toggle_->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    toggle_->setAutoRaise(true);
    toggle_->setFont(NorvTheme::headlineFont());
    toggle_->setObjectName(QStringLiteral("disclosureToggle"));
    toggle_->setStyleSheet(QStringLiteral("QToolButton { border: none; background: transparent; }"));
    layout->addWidget(toggle_, 0, Qt::AlignLeft);
    bodyLayout_->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(body_);
    // The body is hidden by hand because setChecked(false) on a button that is already unchecked
    // emits no toggled, so the handler below never runs at construction.
    body_->setVisible(false);
    connect(toggle_, &QToolButton::toggled, this, [this](bool on) {
        toggle_->setArrowType(on ? Qt::DownArrow : Qt::RightArrow);
        body_->setVisible(on);
    });
}

void PageDisclosure::setTitle(const QString& title) {
    title_ = title;
    // title_ keeps the text as given, while the button gets it with each '&' doubled, so title()
    // returns the original and not the escaped form.
    toggle_->setText(buttonText(title));
}

QString PageDisclosure::title() const { return title_; }

bool PageDisclosure::isExpanded() const { return toggle_->isChecked(); }

void PageDisclosure::setExpanded(bool expanded) { toggle_->setChecked(expanded); }

}  // namespace norv
