/*
 * Builds one row for a linked device: a symbol, four stacked text lines and a trailing column
 * holding the transport over the mode. The constructor only creates and lays out empty labels and
 * then hands the content to setContent. The owner can call setContent again later to refresh the
 * same row in place, without rebuilding it. Of all the widgets, only the signal line shows or
 * hides itself, depending on whether the content carries signal text.
 */
#include "ui/connections/device_connection_row.h"

#include "ui/theme/norv_panel.h"
#include "ui/theme/norv_symbols.h"
#include "ui/theme/norv_theme.h"
#include "ui/theme/page_components.h"

#include <QHBoxLayout>
#include <QVBoxLayout>

namespace norv {

DeviceConnectionRow::DeviceConnectionRow(const DeviceLinkContent& content, QWidget* parent) : QWidget(parent) {
    fillBackground(this, NorvTheme::panelRaised());
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(12, 12, 12, 12);
    row->setSpacing(13);
    symbol_ = new SymbolLabel(this);
    row->addWidget(symbol_);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    label_ = makeLabel(QString(), NorvTheme::headlineFont(), NorvTheme::primary(), this);
    detail_ = makeLabel(QString(), NorvTheme::captionFont(), NorvTheme::secondary(), this);
    link_ = makeLabel(QString(), NorvTheme::systemFont(11, QFont::Medium, true), NorvTheme::secondary(), this);
    // The object name lets this label be found by name, for example with findChild, since it has
    // no accessor here.
    link_->setObjectName(QStringLiteral("linkLine"));
    signal_ = makeLabel(QString(), NorvTheme::captionFont(), NorvTheme::secondary(), this);
    for (QLabel* label : {label_, detail_, link_, signal_}) column->addWidget(label);
    row->addLayout(column);
    // The stretch takes up the free width, so the transport and mode column always sits at the
    // row's right edge.
    row->addStretch();
    // Transport over mode, 4 pt apart, in a column aligned to the trailing edge, centred in the row.
    auto* trailing = new QVBoxLayout;
    trailing->setSpacing(4);
    transport_ = makeLabel(QString(), NorvTheme::systemFont(10, QFont::Bold, true), NorvTheme::secondary(), this);
    transport_->setObjectName(QStringLiteral("transport"));
    mode_ = makeLabel(QString(), NorvTheme::systemFont(9, QFont::DemiBold, true), NorvTheme::secondary(), this);
    mode_->setObjectName(QStringLiteral("mode"));
    trailing->addWidget(transport_, 0, Qt::AlignTrailing);
    trailing->addWidget(mode_, 0, Qt::AlignTrailing);
    row->addLayout(trailing);
    row->setAlignment(trailing, Qt::AlignVCenter);
    // This has to come last, because setContent writes into every label created above.
    setContent(content);
}

void DeviceConnectionRow::setContent(const DeviceLinkContent& content) {
    // The row's object name becomes the device id, so each row can be told apart by device.
    setObjectName(content.deviceId);
    symbol_->setSymbol(content.symbol, content.tint, 22);
    label_->setText(content.label);
    detail_->setText(content.detail);
    link_->setText(content.linkLine);
    setTextColor(link_, content.linkColor);
    signal_->setText(content.signalLine.value_or(QString()));
    // A missing signal line hides the label rather than leaving an empty gap in the column.
    signal_->setVisible(content.signalLine.has_value());
    transport_->setText(content.transport);
    // The transport text takes the same tint as the symbol, while the link line has its own
    // colour.
    setTextColor(transport_, content.tint);
    mode_->setText(content.mode);
}

}  // namespace norv
