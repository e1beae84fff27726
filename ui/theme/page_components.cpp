/*
 * Builds the shared page pieces from theme fonts, colours and symbols. Every label here goes
 * through makeLabel, which sets plain-text format and a palette colour. PageHeader and EmptyState
 * create their optional line only when it is first given non-empty text, and afterwards hide it
 * rather than remove it. StatusCard delegates its icon to a TintedSquare, which paints a faint
 * tint behind a SymbolLabel.
 */
#include "ui/theme/page_components.h"

#include "ui/theme/norv_symbols.h"
#include "ui/theme/norv_theme.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QVBoxLayout>

namespace norv {

// Plain text keeps a name such as "<b>x" from being read as markup; the colour goes through the
// palette's WindowText role.
QLabel* makeLabel(const QString& text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setFont(font);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    label->setTextFormat(Qt::PlainText);
    return label;
}

// The comparison skips setting the palette when nothing would change.
void setTextColor(QLabel* label, const QColor& color) {
    if (label->palette().color(QPalette::WindowText) == color) return;
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
}

PageHeader::PageHeader(const QString& eyebrow, const QString& title, const QString& subtitle, QWidget* parent)
    : QWidget(parent) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    eyebrow_ = makeLabel(eyebrow, NorvTheme::sectionFont(), NorvTheme::secondary(), this);
    title_ = makeLabel(title, NorvTheme::systemFont(24, QFont::DemiBold), NorvTheme::primary(), this);
    column->addWidget(eyebrow_);
    column->addWidget(title_);
    if (!subtitle.isEmpty()) {
        subtitle_ = makeLabel(subtitle, NorvTheme::bodyFont(), NorvTheme::secondary(), this);
        subtitle_->setWordWrap(true);
        column->addWidget(subtitle_);
    }
}

// While no subtitle label exists, an empty subtitle changes nothing and subtitleLabel stays null.
// The first non-empty subtitle creates the label below the title. From then on the label is kept
// and only hidden for empty text, so the getter never returns to null.
void PageHeader::setSubtitle(const QString& subtitle) {
    if (!subtitle_) {
        if (subtitle.isEmpty()) return;
        subtitle_ = makeLabel(subtitle, NorvTheme::bodyFont(), NorvTheme::secondary(), this);
        subtitle_->setWordWrap(true);
        layout()->addWidget(subtitle_);
        return;
    }
    subtitle_->setText(subtitle);
    subtitle_->setVisible(!subtitle.isEmpty());
}

EmptyState::EmptyState(const QString& symbol, const QString& title, const QString& detail, QWidget* parent)
    : QWidget(parent) {
    setMinimumHeight(150);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    column_ = new QVBoxLayout(this);
    column_->setSpacing(10);
    // The stretches above and below centre the symbol and title vertically; a detail line is later
    // inserted before the closing stretch.
    column_->addStretch();
    symbol_ = new SymbolLabel(symbol, NorvTheme::secondary(), 28, this);
    column_->addWidget(symbol_, 0, Qt::AlignHCenter);
    title_ = makeLabel(title, NorvTheme::headlineFont(), NorvTheme::primary(), this);
    title_->setAlignment(Qt::AlignHCenter);
    column_->addWidget(title_, 0, Qt::AlignHCenter);
    column_->addStretch();
    setDetail(detail);
}

void EmptyState::setDetail(const QString& detail) {
    // A hidden line takes neither its height nor the spacing above it.
    const bool shown = !detail.trimmed().isEmpty();
    // Like the header's subtitle, the detail label is created lazily, only for text that is not
    // blank.
    if (!detail_) {
        if (!shown) return;
        detail_ = makeLabel(detail, NorvTheme::calloutFont(), NorvTheme::secondary(), this);
        detail_->setAlignment(Qt::AlignHCenter);
        detail_->setWordWrap(true);
        // count() - 1 is the closing stretch's index. With stretch, symbol, title and stretch,
        // count is 4, so the detail goes at index 3, right after the title.
        column_->insertWidget(column_->count() - 1, detail_);  // above the closing stretch
    }
    detail_->setText(detail);
    // Blank text such as "  " is still stored but hidden, because shown tests the trimmed text.
    detail_->setVisible(shown);
}

TintedSquare::TintedSquare(const QString& symbol, const QColor& tint, int side, int symbolSize, QWidget* parent)
    : QWidget(parent), tint_(tint), symbolSize_(symbolSize) {
    setFixedSize(side, side);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    symbol_ = new SymbolLabel(symbol, tint, symbolSize, this);
    layout->addWidget(symbol_, 0, Qt::AlignCenter);
}

void TintedSquare::setSymbol(const QString& symbol, const QColor& tint) {
    // SymbolLabel skips redrawing when name, tint and size are unchanged; the repaint below is
    // only for the tinted fill.
    symbol_->setSymbol(symbol, tint, symbolSize_);
    if (tint == tint_) return;
    tint_ = tint;
    update();
}

void TintedSquare::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    QColor fill = tint_;
    // The 12 % alpha is set on a copy of the tint, so the symbol itself keeps the full colour.
    fill.setAlphaF(0.12f);
    painter.fillRect(rect(), fill);
}

StatusCard::StatusCard(const QString& title, const QString& value, const QString& detail, const QString& symbol,
                       const QColor& tint, QWidget* parent)
    : QWidget(parent) {
    setMinimumHeight(88);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(14);
    // symbol_ is the tile's own label, so symbolLabel() exposes the same widget that setValues
    // updates.
    tile_ = new TintedSquare(symbol, tint, 34, 20, this);
    symbol_ = tile_->symbolLabel();
    row->addWidget(tile_, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    // The title label is not kept in a member, so setValues cannot change it.
    column->addWidget(makeLabel(title, NorvTheme::bodyFont(), NorvTheme::secondary(), this));
    value_ = makeLabel(value, NorvTheme::title2Font(), NorvTheme::primary(), this);
    column->addWidget(value_);
    detail_ = makeLabel(detail, NorvTheme::captionFont(), NorvTheme::secondary(), this);
    detail_->setWordWrap(true);
    column->addWidget(detail_);
    column->addStretch();
    row->addLayout(column, 1);
}

void StatusCard::setValues(const QString& value, const QString& detail, const QString& symbol, const QColor& tint) {
    tile_->setSymbol(symbol, tint);
    value_->setText(value);
    detail_->setText(detail);
}

}  // namespace norv
