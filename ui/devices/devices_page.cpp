/*
 * Shows the Devices page: a header with a Clean devices button, the connected devices' cards or an
 * empty-state panel, and three disclosure groups for known, archived and access-revoked devices.
 * setState rebuilds everything from a State. DevicesViewModel splits the snapshot into groups,
 * each group becomes a list of contents, and keyed lists sync the widgets by device id. Each group
 * hides while it is empty and shows its count in its title. Cleaning asks for confirmation first
 * and then passes the ids captured when the button was pressed.
 */
#include "ui/devices/devices_page.h"

#include "core/dialog_service.h"
#include "ui/components/page_disclosure.h"
#include "ui/devices/devices_view_model.h"
#include "ui/theme/norv_panel.h"
#include "ui/theme/norv_theme.h"
#include "ui/theme/page_components.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QVBoxLayout>

namespace norv {

DevicesPage::DevicesPage(Actions actions, QWidget* parent) : PageFrame(parent), actions_(std::move(actions)) {
    setObjectName(QStringLiteral("page_devices"));
    auto* header = new QHBoxLayout;
    header->addWidget(new PageHeader(QStringLiteral("NORV BRIDGE"), QStringLiteral("Devices"),
                                     QStringLiteral("Connected · Known · Archived"), content()),
                      1, Qt::AlignTop);
    clean_ = new QPushButton(QStringLiteral("Clean devices"), content());
    header->addWidget(clean_, 0, Qt::AlignTop);
    column()->addLayout(header);

    auto* connected = new QVBoxLayout;
    connected->setSpacing(14);
    empty_ = norvPanel(new EmptyState(QStringLiteral("ipad.and.arrow.forward"), QStringLiteral("No connected devices"),
                                      QString()),
                       content());
    empty_->setObjectName(QStringLiteral("connectedEmptyState"));
    empty_->hide();
    connected->addWidget(empty_);
    column()->addLayout(connected);
    // The connected layout already holds the empty-state panel as its first item, while the group
    // bodies hold nothing; hence 1 here and 0 below.
    connectedCards_ = cardList(connected, content(), 1);

    known_ = new PageDisclosure(QString(), content());
    archived_ = new PageDisclosure(QString(), content());
    revoked_ = new PageDisclosure(QString(), content());
    known_->setObjectName(QStringLiteral("knownGroup"));
    archived_->setObjectName(QStringLiteral("archivedGroup"));
    revoked_->setObjectName(QStringLiteral("revokedGroup"));
    for (PageDisclosure* group : {known_, archived_, revoked_}) {
        group->bodyLayout()->setContentsMargins(0, 12, 0, 0);
        group->bodyLayout()->setSpacing(14);
        group->hide();
        column()->addWidget(group);
    }
    column()->addStretch();
    knownCards_ = cardList(known_->bodyLayout(), known_->body(), 0);
    archivedCards_ = cardList(archived_->bodyLayout(), archived_->body(), 0);
    revokedRows_ = {revoked_->bodyLayout(), [](const RevokedRowContent& row) { return row.record.deviceId; },
                    [this](const RevokedRowContent& row) {
                        // Revoked rows are plain rows, not DeviceCards, and get only the
                        // allowRevoked callback.
                        return new RevokedDeviceRow(row, actions_.allowRevoked, revoked_->body());
                    }};

    connect(clean_, &QPushButton::clicked, this, &DevicesPage::cleanDevices);
}

DevicesPage::Cards DevicesPage::cardList(QVBoxLayout* layout, QWidget* parent, int offset) {
    return {layout, [](const DeviceCardContent& content) { return content.device.deviceId; },
            [this, parent](const DeviceCardContent& content) {
                // Every card shares the page's card actions and dialog service, and is created
                // under the layout's own parent.
                return new DeviceCard(actions_.card, *actions_.dialogs, content, parent);
            },
            offset};
}

// Returns nullptr while connected cards are shown, that is, while the panel is hidden.
QWidget* DevicesPage::connectedEmptyState() const { return empty_->isHidden() ? nullptr : empty_; }

DeviceCard* DevicesPage::card(const std::string& deviceId) const {
    // Revoked rows are not searched here, because they are not DeviceCards.
    for (const Cards* cards : {&connectedCards_, &knownCards_, &archivedCards_})
        if (DeviceCard* card = cards->widget(deviceId)) return card;
    return nullptr;
}

void DevicesPage::setState(const State& state) {
    const AdminSnapshot& snapshot = state.snapshot;
    const bool nothingPending = state.pendingActions.empty();
    const DeviceGroups groups = DevicesViewModel::groups(snapshot);
    clean_->setEnabled(DevicesViewModel::cleanEnabled(snapshot, state.canChange, state.pendingActions));
    // The ids are kept for cleanDevices, which offers them in its confirmation.
    cleanupIds_ = snapshot.cleanupDeviceIDs();

    empty_->setVisible(groups.connected.empty());
    if (groups.connected.empty())
        empty_->findChild<EmptyState*>()->setDetail(DevicesViewModel::connectedEmptyDetail(state.connection));
    // Each group's contents share the same snapshot, canChange and nothingPending values, so all
    // cards in one update agree.
    const auto contents = [&](const std::vector<BridgeDevice>& devices) {
        std::vector<DeviceCardContent> result;
        result.reserve(devices.size());
        for (const BridgeDevice& device : devices)
            result.push_back(DeviceCardContent::of(device, snapshot, state.canChange, nothingPending));
        return result;
    };
    connectedCards_.sync(contents(groups.connected));

    known_->setVisible(!groups.known.empty());
    known_->setTitle(DevicesViewModel::groupTitle(QStringLiteral("Known"), groups.known.size()));
    knownCards_.sync(contents(groups.known));
    archived_->setVisible(!groups.archived.empty());
    archived_->setTitle(DevicesViewModel::groupTitle(QStringLiteral("Archived"), groups.archived.size()));
    archivedCards_.sync(contents(groups.archived));

    const std::vector<RevokedDevice> revoked = DevicesViewModel::revoked(snapshot);
    // Revoked rows can be acted on only when changes are allowed and no action is in flight, the
    // same rule the cards use.
    const bool mayAct = state.canChange && nothingPending;
    const QString buttonTitle = DevicesViewModel::revokedButtonTitle(snapshot);
    std::vector<RevokedRowContent> rows;
    for (const RevokedDevice& record : revoked) rows.push_back({record, buttonTitle, mayAct});
    revoked_->setVisible(!revoked.empty());
    revoked_->setTitle(DevicesViewModel::groupTitle(QStringLiteral("Access revoked"), revoked.size()));
    revokedRows_.sync(rows);
}

void DevicesPage::cleanDevices() {
    // The confirmation acts on the ids offered when the button was pressed, and of those only
    // the ones the engine still offers when the user confirms.
    const std::vector<std::string> captured = cleanupIds_;
    // cleanupSelection_ holds the captured ids only while the dialog is open.
    cleanupSelection_ = captured;
    QPointer<DevicesPage> self(this);
    // The callback is copied because the dialog runs its own event loop and the page may be
    // deleted before it returns.
    const auto clean = actions_.clean;
    // Without a dialog service the click does nothing.
    const bool confirmed = actions_.dialogs && actions_.dialogs->confirm({DevicesViewModel::cleanupTitle(captured),
                                             DevicesViewModel::cleanupMessage(), QStringLiteral("Clean devices")});
    // The selection is cleared only if the page still exists.
    if (self) self->cleanupSelection_.reset();
    if (confirmed && clean) clean(captured);
}

}  // namespace norv
