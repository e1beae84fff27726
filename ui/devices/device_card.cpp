/*
 * Shows one device as a panel with its symbol, name, status and up to five access buttons, plus a
 * "Name & MIDI ports" section that is built only on demand. DeviceCardContent::of cuts the
 * snapshot down to what one card needs. Every refresh then derives a DeviceCardModel from the
 * stored content_ and writes its texts, colours and button states into the widgets. refreshState
 * updates the header and buttons and then calls refreshDetails, which does nothing until
 * buildDetails has created the section's widgets. Clicks leave through the Actions callbacks, and
 * disconnect and forget ask the DialogService for confirmation first.
 */
#include "ui/devices/device_card.h"

#include "core/dialog_service.h"
#include "ui/devices/device_card_model.h"
#include "ui/devices/device_endpoint_row.h"
#include "ui/components/button_text.h"
#include "ui/components/page_disclosure.h"
#include "ui/components/page_frame.h"
#include "ui/theme/norv_field_style.h"
#include "ui/theme/norv_panel.h"
#include "ui/theme/norv_symbols.h"
#include "ui/theme/norv_theme.h"
#include "ui/theme/page_components.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalBlocker>
#include <QToolButton>
#include <QVBoxLayout>

namespace norv {

namespace {

QFont title3Font() { return NorvTheme::systemFont(15, QFont::DemiBold); }

}  // namespace

// Copies the device and, when the snapshot has access data, keeps requireCertificate plus a
// certificate map holding only this device's entry.
DeviceCardContent DeviceCardContent::of(const BridgeDevice& device, const AdminSnapshot& snapshot, bool canChange,
                                        bool nothingPending) {
    DeviceCardContent content{device, std::nullopt, canChange, nothingPending};
    if (const auto& access = snapshot.deviceAccess) {
        DeviceAccessSnapshot mine;
        mine.requireCertificate = access->requireCertificate;
        if (access->certificates) {
            // The map is created before the lookup. This keeps "certificates known, none for this
            // device" (an empty map) distinct from "no certificate data" (nullopt).
            mine.certificates.emplace();
            if (const auto found = access->certificates->find(device.deviceId); found != access->certificates->end())
                mine.certificates->insert(*found);
        }
        content.access = std::move(mine);
    }
    return content;
}

DeviceCard::DeviceCard(const Actions& actions, DialogService& dialogs, const DeviceCardContent& content,
                       QWidget* parent)
    : QWidget(parent), actions_(actions), dialogs_(dialogs), content_(content) {
    // The object name is the device id, so each card can be told apart by device.
    setObjectName(QString::fromStdString(content.device.deviceId));
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* panel = new NorvPanel(this);
    outer->addWidget(panel);
    QVBoxLayout* column = panel->contentLayout();
    column->setSpacing(14);

    auto* header = new QHBoxLayout;
    header->setSpacing(12);
    symbol_ = new SymbolLabel(panel);
    header->addWidget(symbol_);
    auto* names = new QVBoxLayout;
    names->setSpacing(3);
    title_ = makeLabel(QString(), title3Font(), NorvTheme::primary(), panel);
    subtitle_ = makeLabel(QString(), NorvTheme::captionFont(), NorvTheme::secondary(), panel);
    names->addWidget(title_);
    names->addWidget(subtitle_);
    header->addLayout(names);
    header->addStretch();
    status_ = makeLabel(QString(), NorvTheme::sectionFont(), NorvTheme::secondary(), panel);
    status_->setObjectName(QStringLiteral("statusText"));
    header->addWidget(status_);
    column->addLayout(header);

    auto* actionRow = new QHBoxLayout;
    actionRow->setSpacing(12);
    using Button = DeviceCardModel::Button;
    allow_ = new QPushButton(DeviceCardModel::title(Button::allowConnection), panel);
    disconnect_ = new QPushButton(DeviceCardModel::title(Button::disconnect), panel);
    archive_ = new QPushButton(DeviceCardModel::title(Button::archive), panel);
    restore_ = new QPushButton(DeviceCardModel::title(Button::restore), panel);
    revoke_ = new QPushButton(DeviceCardModel::title(Button::revoke), panel);
    for (QPushButton* button : {allow_, disconnect_, archive_, restore_}) actionRow->addWidget(button);
    actionRow->addStretch();
    // Revoke is added after the stretch, so it sits at the far right, apart from the other four
    // buttons.
    actionRow->addWidget(revoke_);
    column->addLayout(actionRow);

    // The disclosure's content is built when it is first opened: most cards are never opened, and
    // a page of many cards then builds and lays out only what shows.
    details_ = new PageDisclosure(QStringLiteral("Name & MIDI ports"), panel);
    details_->bodyLayout()->setContentsMargins(0, 12, 0, 0);
    details_->bodyLayout()->setSpacing(12);
    column->addWidget(details_);
    // Closing the section does nothing here. Reopening it calls buildDetails again, which returns
    // at once after the first build.
    connect(details_->toggle(), &QToolButton::toggled, this, [this](bool open) {
        if (open) buildDetails();
    });

    connect(allow_, &QPushButton::clicked, this, [this] {
        // Allow is the only access action sent with a certificate fingerprint; confirmAccess sends
        // the others with none.
        actions_.deviceAccess(device().deviceId, DeviceAccessAction::allow,
                              content_.model().certificateFingerprint());
    });
    connect(disconnect_, &QPushButton::clicked, this, [this] { confirmAccess(DeviceAccessAction::disconnect); });
    connect(revoke_, &QPushButton::clicked, this, [this] { confirmAccess(DeviceAccessAction::forget); });
    // Archive and restore share one handler. The flag is read from the model at click time, so the
    // current content decides what is sent.
    const auto archive = [this] { actions_.archive(device().deviceId, content_.model().archiveFlag()); };
    connect(archive_, &QPushButton::clicked, this, archive);
    connect(restore_, &QPushButton::clicked, this, archive);
    // nameWritten_ holds the name last put into the field by the card or last sent by the user.
    // setContent compares the field's text against it to tell whether the user has edited the
    // name.
    nameWritten_ = QString::fromStdString(content.device.label);
    // The details are not built yet at this point, so this call only fills the header and the
    // buttons.
    refreshState();
}

void DeviceCard::buildDetails() {
    // renameRow_ marks the section as built, so later calls from the toggle, nameField() or
    // button() return without doing anything.
    if (renameRow_) return;
    QWidget* body = details_->body();
    QVBoxLayout* column = details_->bodyLayout();
    // Built while the body is hidden, its children show with it at once rather than one by one
    // on the next pass of the event loop.
    const bool open = !body->isHidden();
    body->hide();
    renameRow_ = new QWidget(body);
    auto* renameLayout = new QHBoxLayout(renameRow_);
    renameLayout->setContentsMargins(0, 0, 0, 0);
    nameField_ = new QLineEdit(renameRow_);
    nameField_->setPlaceholderText(QStringLiteral("Device name"));
    NorvFieldStyle::apply(nameField_);
    // The field starts from nameWritten_, which setContent keeps up to date with the engine's
    // label while the field does not exist yet.
    nameField_->setText(nameWritten_);
    rename_ = new QPushButton(QStringLiteral("Rename"), renameRow_);
    renameLayout->addWidget(nameField_, 1);
    renameLayout->addWidget(rename_);
    column->addWidget(renameRow_);
    previousName_ = new QPushButton(body);
    column->addWidget(previousName_, 0, Qt::AlignLeft);
    nameStatus_ = makeLabel(QString(), NorvTheme::captionFont(), NorvTheme::secondary(), body);
    midiPending_ = makeLabel(QStringLiteral("MIDI name changes on reconnect"), NorvTheme::captionFont(),
                             NorvTheme::secondary(), body);
    column->addWidget(nameStatus_);
    column->addWidget(midiPending_);
    auto* endpoints = new QVBoxLayout;
    endpoints->setSpacing(8);
    column->addLayout(endpoints);
    // Endpoint rows are keyed by endpoint id, and new rows are created under the section's body.
    endpoints_ = {endpoints, [](const EndpointRowContent& row) { return row.id.toStdString(); },
                  [body](const EndpointRowContent& row) { return new DeviceEndpointRow(row, body); }};
    version_ = makeLabel(QString(), NorvTheme::captionFont(), NorvTheme::secondary(), body);
    column->addWidget(version_);

    connect(rename_, &QPushButton::clicked, this, [this] {
        nameWritten_ = nameField_->text();  // sent: the engine's next label may replace it
        actions_.rename(device().deviceId, nameField_->text().toStdString());
    });
    connect(previousName_, &QPushButton::clicked, this, [this] {
        // The button can still be clicked after the legacy name has gone, so a missing name simply
        // sends nothing.
        if (!device().legacyName) return;
        actions_.rename(device().deviceId, *device().legacyName);
    });

    // Each keystroke re-checks whether Rename may be enabled for the text as it stands.
    connect(nameField_, &QLineEdit::textChanged, this, &DeviceCard::refreshDetails);
    // This fills the newly created widgets from the current content before the body is shown
    // again.
    refreshDetails();
    body->setVisible(open);
}

QLineEdit* DeviceCard::nameField() {
    // Building first means callers always receive a field, even when the section has never been
    // opened.
    buildDetails();
    return nameField_;
}

void DeviceCard::setContent(const DeviceCardContent& content) {
    // The comparison has to happen before content_ is overwritten on the next line.
    const bool labelChanged = content.device.label != content_.device.label;
    content_ = content;
    // A new label from the engine replaces the field's text unless the user is typing there.
    const QString label = QString::fromStdString(content.device.label);
    // For example, if the engine renames the device while the field still shows nameWritten_ and
    // has no focus, the field takes the new name. If the user has typed "Studio" but not sent it,
    // the typed text stays. When the field does not exist yet, only nameWritten_ is updated.
    if (labelChanged && (!nameField_ || (!nameField_->hasFocus() && nameField_->text() == nameWritten_))) {
        nameWritten_ = label;
        if (nameField_) {
            // The blocker keeps textChanged from calling refreshDetails here, because refreshState
            // below refreshes the details once anyway.
            const QSignalBlocker blocker(nameField_);
            nameField_->setText(label);
        }
    }
    refreshState();
}

void DeviceCard::refreshState() {
    const DeviceCardModel model = content_.model();
    const BridgeDevice& device = content_.device;
    symbol_->setSymbol(QString::fromStdString(device.platformSymbol()), model.tint(), 22);
    title_->setText(QString::fromStdString(device.label));
    subtitle_->setText(model.subtitle());
    status_->setText(model.statusText());
    setTextColor(status_, model.tint());

    using Button = DeviceCardModel::Button;
    const std::vector<Button> shown = model.actionButtons();
    const std::pair<Button, QPushButton*> buttons[] = {{Button::allowConnection, allow_},
                                                       {Button::disconnect, disconnect_},
                                                       {Button::archive, archive_},
                                                       {Button::restore, restore_},
                                                       {Button::revoke, revoke_}};
    for (const auto& [kind, button] : buttons) {
        // Whether a button is shown and whether it is enabled are decided separately. A button is
        // shown only if actionButtons lists it, and its enabled state comes from model.enabled.
        button->setVisible(std::find(shown.begin(), shown.end(), kind) != shown.end());
        button->setEnabled(model.enabled(kind));
    }
    refreshDetails();
}

void DeviceCard::refreshDetails() {
    // Before buildDetails has run, none of the detail widgets exist.
    if (!renameRow_) return;
    const DeviceCardModel model = content_.model();
    const BridgeDevice& device = content_.device;
    renameRow_->setEnabled(model.canChange());
    rename_->setEnabled(model.renameEnabled(nameField_->text()));
    const std::optional<QString> previous = model.previousNameTitle();
    previousName_->setVisible(previous.has_value());
    previousName_->setText(buttonText(previous.value_or(QString())));
    // A hidden previous-name button still gets empty text, so no stale name remains on it.
    previousName_->setEnabled(model.previousNameEnabled());
    const std::optional<QString> nameStatus = model.nameStatusLabel();
    nameStatus_->setVisible(nameStatus.has_value());
    nameStatus_->setText(nameStatus.value_or(QString()));
    // A device that does not report a pending MIDI name change hides the notice.
    midiPending_->setVisible(device.midiNamePending.value_or(false));
    version_->setText(model.versionLine());
    endpoints_.sync(model.endpointRows());
}

void DeviceCard::confirmAccess(DeviceAccessAction action) {
    // The dialog runs its own event loop; the card may be gone when it returns.
    const Actions actions = actions_;
    // These values are copied from the card while it still exists, so the call below uses none of
    // the card's members.
    const std::string deviceId = device().deviceId;
    const QString label = QString::fromStdString(device().label);
    const bool confirmed = dialogs_.confirm({DeviceCardModel::confirmationTitle(action, label),
                                             DeviceCardModel::confirmationMessage(action),
                                             DeviceCardModel::confirmationButton(action)});
    // When the user cancels, no access action is sent.
    if (!confirmed) return;
    actions.deviceAccess(deviceId, action, std::nullopt);
}

QPushButton* DeviceCard::button(const QString& title) {
    // The details are built first so that their buttons can be found too. The search returns the
    // first button whose text matches exactly, or nullptr if none does.
    buildDetails();
    for (QPushButton* button : findChildren<QPushButton*>())
        if (button->text() == title) return button;
    return nullptr;
}

}  // namespace norv
