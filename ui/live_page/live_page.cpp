/*
 * Builds the Ableton Live page as four panels (session status, installation and User Library,
 * Remote Script files, MIDI) and keeps their labels and buttons in step with the owned
 * LiveIntegration and the last store State. Button presses go out through the Actions callbacks,
 * and integration requests go through request(), which hands each one a completion that recomputes
 * the status line with updateState(). Every integration change calls refresh(), which rewrites the
 * panels. A changed selection is also queued to followSelection() for the next event-loop turn,
 * which asks the integration to select it. Once start() has run, the timer repeats updateState()
 * at each interval.
 */
#include "ui/live_page/live_page.h"

#include "ui/components/combo_box_entries.h"
#include "ui/live_page/live_view_model.h"
#include "ui/theme/norv_button_style.h"
#include "ui/theme/norv_panel.h"
#include "ui/theme/norv_theme.h"
#include "ui/theme/page_components.h"

#include <QComboBox>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

namespace norv {

namespace {

// A section heading in the section font; the colour defaults to the primary text colour, and the
// session panel passes the secondary one.
QLabel* section(const QString& text, QWidget* parent, const QColor& color = NorvTheme::primary()) {
    return makeLabel(text, NorvTheme::sectionFont(), color, parent);
}

// Lets the user select the label's text with the mouse and wraps long text such as paths and
// details. Returns the same label so it can wrap a makeLabel call.
QLabel* selectable(QLabel* label) {
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setWordWrap(true);
    return label;
}

// A caption and a value on one line.
QLabel* labelledValue(const QString& caption, QVBoxLayout* into, QWidget* parent) {
    // The caption's 90-pixel minimum width lines up the values of stacked rows, and the trailing
    // stretch keeps each value beside its caption. Returns the value label, empty here, for
    // refresh() to fill.
    auto* row = new QHBoxLayout;
    auto* name = makeLabel(caption, NorvTheme::calloutFont(), NorvTheme::secondary(), parent);
    name->setMinimumWidth(90);
    row->addWidget(name);
    auto* value = makeLabel(QString(), NorvTheme::calloutFont(), NorvTheme::primary(), parent);
    row->addWidget(value);
    row->addStretch();
    into->addLayout(row);
    return value;
}

// A panel whose content rows are spaced by the given number of pixels.
NorvPanel* panel(QWidget* parent, int spacing) {
    auto* p = new NorvPanel(parent);
    p->contentLayout()->setSpacing(spacing);
    return p;
}

}  // namespace

// integration_ is declared before actions_, so it is built from the parameter's environment
// callback (or the system's) before the parameter is moved into actions_. The timer is parented to
// the page.
LivePage::LivePage(Actions actions, QWidget* parent)
    : PageFrame(parent),
      integration_(actions.environment ? actions.environment() : LiveIntegration::Environment::system()),
      actions_(std::move(actions)),
      state_(LiveViewModel::initialState()),
      timer_(new QTimer(this)) {
    setObjectName(QStringLiteral("page_live"));
    QWidget* page = content();
    QVBoxLayout* column = this->column();

    column->addWidget(new PageHeader(QStringLiteral("NORV BRIDGE"), QStringLiteral("Ableton Live"),
                                     QString::fromUtf8("Remote Script · MIDI"), page));

    // Title and detail start empty; refresh() fills them from state_.
    NorvPanel* status = panel(page, 10);
    status->contentLayout()->addWidget(section(QStringLiteral("CURRENT LIVE SESSION"), status, NorvTheme::secondary()));
    // Starts yellow; refresh() restyles it teal while state_ is active.
    statusTitle_ = makeLabel(QString(), NorvTheme::title2Font(), NorvTheme::yellow(), status);
    statusDetail_ = selectable(makeLabel(QString(), NorvTheme::calloutFont(), NorvTheme::secondary(), status));
    status->contentLayout()->addWidget(statusTitle_);
    status->contentLayout()->addWidget(statusDetail_);
    column->addWidget(status);

    NorvPanel* installation = panel(page, 14);
    // Kept so refresh() can disable the whole panel, picker included, while the integration is
    // busy.
    installationPanel_ = installation;
    QVBoxLayout* il = installation->contentLayout();
    il->addWidget(section(QStringLiteral("LIVE INSTALLATION"), installation));
    auto* pickerRow = new QHBoxLayout;
    // refresh() sets the entries and the current item; each entry's data is the installation id
    // that the activation handler reads back.
    picker_ = new QComboBox(installation);
    picker_->setAccessibleName(QStringLiteral("Ableton Live"));
    pickerRow->addWidget(picker_, 1);
    auto* locate = new QPushButton(QString::fromUtf8("Locate Live…"), installation);
    pickerRow->addWidget(locate);
    il->addLayout(pickerRow);
    livePath_ = selectable(makeLabel(QString(), NorvTheme::captionFont(), NorvTheme::secondary(), installation));
    il->addWidget(livePath_);
    auto* liveButtons = new QHBoxLayout;
    auto* detect = new QPushButton(QStringLiteral("Detect installations"), installation);
    openLive_ = new QPushButton(QStringLiteral("Open Live"), installation);
    liveButtons->addWidget(detect);
    liveButtons->addWidget(openLive_);
    liveButtons->addStretch();
    il->addLayout(liveButtons);
    auto* divider = new QFrame(installation);
    divider->setFixedHeight(1);
    fillBackground(divider, NorvTheme::stroke());
    il->addWidget(divider);
    il->addWidget(section(QStringLiteral("USER LIBRARY"), installation));
    library_ = selectable(makeLabel(QString(), NorvTheme::calloutFont(), NorvTheme::secondary(), installation));
    il->addWidget(library_);
    // The library buttons sit on their own widget so refresh() can enable them together, apart
    // from the rest of the panel.
    libraryRow_ = new QWidget(installation);
    auto* libraryButtons = new QHBoxLayout(libraryRow_);
    libraryButtons->setContentsMargins(0, 0, 0, 0);
    auto* choose = new QPushButton(QString::fromUtf8("Choose User Library…"), libraryRow_);
    auto* detected = new QPushButton(QStringLiteral("Use detected library"), libraryRow_);
    libraryButtons->addWidget(choose);
    libraryButtons->addWidget(detected);
    libraryButtons->addStretch();
    il->addWidget(libraryRow_);
    column->addWidget(installation);

    NorvPanel* script = panel(page, 14);
    QVBoxLayout* sl = script->contentLayout();
    sl->addWidget(section(QStringLiteral("REMOTE SCRIPT"), script));
    bundled_ = labelledValue(QStringLiteral("Bundled"), sl, script);
    installed_ = labelledValue(QStringLiteral("Installed"), sl, script);
    auto* scriptButtons = new QHBoxLayout;
    // No text here: refresh() titles it from the disk state on every pass.
    install_ = new QPushButton(script);
    NorvButtonStyle::apply(install_, true);
    verify_ = new QPushButton(QStringLiteral("Verify files"), script);
    openFolder_ = new QPushButton(QStringLiteral("Open script folder"), script);
    scriptButtons->addWidget(install_);
    scriptButtons->addWidget(verify_);
    scriptButtons->addWidget(openFolder_);
    scriptButtons->addStretch();
    sl->addLayout(scriptButtons);
    // Shown only while the integration has a message.
    message_ = makeLabel(QString(), NorvTheme::calloutFont(), NorvTheme::secondary(), script);
    message_->setWordWrap(true);
    sl->addWidget(message_);
    column->addWidget(script);

    auto* midi = new NorvPanel(page);
    auto* midiRow = new QHBoxLayout;
    auto* midiText = new QVBoxLayout;
    midiText->setSpacing(6);
    midiText->addWidget(section(QStringLiteral("MIDI"), midi));
    // The route status and the reconnect button follow the store's State, not the integration.
    routeStatus_ = makeLabel(QString(), NorvTheme::calloutFont(), NorvTheme::primary(), midi);
    midiText->addWidget(routeStatus_);
    midiRow->addLayout(midiText);
    midiRow->addStretch();
    reconnect_ = new QPushButton(QStringLiteral("Reconnect MIDI"), midi);
    auto* routes = new QPushButton(QStringLiteral("Routes"), midi);
    midiRow->addWidget(reconnect_);
    midiRow->addWidget(routes);
    midi->contentLayout()->addLayout(midiRow);
    column->addWidget(midi);
    column->addStretch();

    // activated fires only on a user choice, not when refresh() sets the current item, so
    // rebuilding the picker never writes back into the integration.
    connect(picker_, &QComboBox::activated, this, [this](int index) {
        integration_.setSelectedID(picker_->itemData(index).toString());
    });
    connect(locate, &QPushButton::clicked, this, [this] { request(actions_.locate); });
    connect(detect, &QPushButton::clicked, this, [this] { request(actions_.scan); });
    // With no selection nothing happens. openInWine gets the first try, and true means it handled
    // the launch. Otherwise, when openPath is set, the desktop opens the installation's url.
    connect(openLive_, &QPushButton::clicked, this, [this] {
        const auto selected = integration_.selected();
        if (!selected || (actions_.openInWine && actions_.openInWine(integration_, selected->url))) return;
        if (actions_.openPath) actions_.openPath(selected->url);
    });
    connect(choose, &QPushButton::clicked, this, [this] { request(actions_.chooseLibrary); });
    connect(detected, &QPushButton::clicked, this, [this] { request(actions_.useDetectedLibrary); });
    connect(install_, &QPushButton::clicked, this, [this] { request(actions_.install); });
    connect(verify_, &QPushButton::clicked, this, [this] { request(actions_.verify); });
    // The folder is derived from the current User Library; with no folder or no openPath action
    // the press does nothing.
    connect(openFolder_, &QPushButton::clicked, this, [this] {
        if (const auto folder = LiveViewModel::scriptFolder(integration_.library()); folder && actions_.openPath)
            actions_.openPath(*folder);
    });
    connect(reconnect_, &QPushButton::clicked, this, [this] {
        if (actions_.reconnectMidi) actions_.reconnectMidi();
    });
    connect(routes, &QPushButton::clicked, this, [this] {
        if (actions_.showRoutes) actions_.showRoutes();
    });
    connect(&integration_, &LiveIntegration::changed, this, [this] {
        // A new selection, whoever made it, is followed by its User Library and file check. The
        // page reacts once the integration's own step is over: a locate rescans before the new
        // installation is listed, and its scan then selects it with its detected library.
        if (integration_.selectedID() != lastSelectedID_ && !selectionQueued_) {
            // The flag collapses several changes in one turn into one queued call. The zero-delay
            // single shot runs followSelection() after the integration's current step returns.
            selectionQueued_ = true;
            QTimer::singleShot(0, this, &LivePage::followSelection);
        }
        // Runs on every change, whether or not the selection moved.
        refresh();
    });

    // The timer and the integration's completions belong to this page and end with it.
    timer_->setTimerType(Qt::PreciseTimer);  // a coarse timer of 2 s fires up to 100 ms early or late
    timer_->setInterval(kStatusInterval);
    // Each tick recomputes the status line; the timer stays stopped until start().
    connect(timer_, &QTimer::timeout, this, &LivePage::updateState);
    // Records the selection present at construction, so a change signal that leaves it unchanged
    // queues no select.
    lastSelectedID_ = integration_.selectedID();
    // The first pass shows the initial state before any request has run.
    refresh();
}

LivePage::~LivePage() = default;

void LivePage::setStatusInterval(std::chrono::milliseconds interval) { timer_->setInterval(interval); }

// The timer starts before the scan, so ticks run while the scan is in flight; the scan's
// completion then updates the status line at once.
void LivePage::start() {
    timer_->start();
    request(actions_.scan);
}

// A missing request does nothing; otherwise it gets the integration and a completion that calls
// updateState().
void LivePage::request(const Request& request) {
    if (request) request(integration_, [this] { updateState(); });
}

void LivePage::setState(const State& state) {
    // refresh() reads store_ for the route status and the reconnect button. state_ is recomputed
    // only by updateState().
    store_ = state;
    refresh();
}

void LivePage::followSelection() {
    // Cleared first so a change raised during select() can queue another call. If the selection is
    // back at the recorded id, nothing is done; otherwise the new id is recorded and the
    // integration selects it, updating the status line once select finishes.
    selectionQueued_ = false;
    if (integration_.selectedID() == lastSelectedID_) return;
    lastSelectedID_ = integration_.selectedID();
    integration_.select([this] { updateState(); });
}

void LivePage::updateState() {
    // The status comes from the integration's runtime view of the store's health and connection
    // flag.
    state_ = integration_.runtime(store_.health, store_.connected);
    refresh();
}

// Rewrites every widget from state_, the integration and store_. It runs on each integration
// change, so each step only sets values and can repeat.
void LivePage::refresh() {
    statusTitle_->setText(state_.title);
    const QString titleStyle = QStringLiteral("color: %1; font-weight: 600;")
                                   .arg(NorvTheme::css(state_.active ? NorvTheme::teal() : NorvTheme::yellow()));
    // Sets the style sheet only when the colour changed, so an unchanged title is not restyled on
    // every refresh.
    if (statusTitle_->styleSheet() != titleStyle) statusTitle_->setStyleSheet(titleStyle);
    statusDetail_->setText(state_.detail);
    // Hidden when empty, so no blank row is left under the title.
    statusDetail_->setVisible(!state_.detail.isEmpty());

    const bool busy = integration_.busy();
    const auto selected = integration_.selected();
    installationPanel_->setEnabled(!busy);
    // The view model's entries become combo entries tagged with installation ids;
    // setComboBoxEntries makes the selected id current.
    std::vector<ComboBoxEntry> entries;
    for (const auto& entry : LiveViewModel::pickerEntries(integration_.installations()))
        entries.push_back({entry.label, entry.tag});
    setComboBoxEntries(picker_, entries, integration_.selectedID());
    livePath_->setText(selected ? selected->url : QString());
    // With no selection the path row is hidden, not left blank.
    livePath_->setVisible(selected.has_value());
    openLive_->setEnabled(LiveViewModel::openLiveEnabled(selected));
    library_->setText(LiveViewModel::libraryText(integration_.library()));
    libraryRow_->setEnabled(LiveViewModel::libraryRowEnabled(selected));

    const auto& disk = integration_.disk();
    bundled_->setText(LiveViewModel::bundledText(disk));
    installed_->setText(LiveViewModel::installedText(disk));
    install_->setText(LiveViewModel::installButtonTitle(disk));
    install_->setEnabled(LiveViewModel::installEnabled(busy, disk, integration_.library(), selected));
    verify_->setEnabled(LiveViewModel::verifyEnabled(busy));
    openFolder_->setEnabled(LiveViewModel::openScriptFolderEnabled(disk));
    // The label is shown whenever a message is present, even an empty one.
    message_->setText(integration_.message().value_or(QString()));
    message_->setVisible(integration_.message().has_value());

    routeStatus_->setText(LiveViewModel::routeStatusText(store_.health.instrumentMidiLiveRouteStatus));
    // Reconnect needs the store to allow changes and to have no pending actions.
    reconnect_->setEnabled(LiveViewModel::reconnectEnabled(store_.canChange, store_.pendingActions.empty()));
}

}  // namespace norv
