// The shell's pieces as the user sees them: footer words, status notice, pairing banner, tray menu,
// message boxes and the save panel.
#include "ui/components/save_panel_path.h"
#include "ui/shell/bridge_menu_bar.h"
#include "ui/shell/pairing_code_banner.h"
#include "ui/shell/sidebar.h"
#include "ui/shell/status_notice.h"
#include "ui/shell/widget_dialog_service.h"
#include "ui/theme/norv_symbols.h"
#include "ui/theme/norv_theme.h"

#include <QAction>
#include <QApplication>
#include <QFile>
#include <QFileDialog>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalSpy>
#include <QSystemTrayIcon>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <gtest/gtest.h>

namespace norv {
namespace {

// deviceCountText uses the singular only for exactly 1, so 0 and 2 both take "devices". setStatus
// shows its state word in capitals, and a false first argument leaves the dot disconnected.
TEST(SidebarStatus, ShowsTheStateWordInCapitalsAndCountsDevicesInWords) {
    EXPECT_EQ(SidebarStatus::deviceCountText(0), QStringLiteral("0 devices"));
    EXPECT_EQ(SidebarStatus::deviceCountText(1), QStringLiteral("1 device"));
    EXPECT_EQ(SidebarStatus::deviceCountText(2), QStringLiteral("2 devices"));
    SidebarStatus status;
    status.setStatus(false, QStringLiteral("Disconnected"), 1);
    EXPECT_EQ(status.stateText(), QStringLiteral("DISCONNECTED"));
    EXPECT_EQ(status.deviceText(), QStringLiteral("1 device"));
    EXPECT_FALSE(status.dotConnected());
}

TEST(Sidebar, HighlightsOnlyTheSelectedRowAndReportsClicks) {
    // Rows are built from id, title and symbol triples and kept in that order. setSelected takes
    // an id or nullopt, and a click reports the row's id.
    Sidebar sidebar({{"overview", "Overview", "rectangle.grid.2x2"}, {"logs", "Diagnostics", "text.alignleft"}});
    QSignalSpy clicks(&sidebar, &Sidebar::rowClicked);
    sidebar.setSelected(QStringLiteral("logs"));
    EXPECT_FALSE(sidebar.rows()[0]->isSelected());
    EXPECT_TRUE(sidebar.rows()[1]->isSelected());
    // nullopt clears the selection, so no row stays highlighted.
    sidebar.setSelected(std::nullopt);
    EXPECT_FALSE(sidebar.rows()[1]->isSelected());
    // Two clicks on the same row give two signals: a repeated click is not swallowed.
    sidebar.rows()[1]->click();
    sidebar.rows()[1]->click();
    ASSERT_EQ(clicks.count(), 2);
    EXPECT_EQ(clicks[0][0].toString(), QStringLiteral("logs"));
    // The symbol is kept as a "symbolName" property on the row, which the tests read in place of
    // pixels.
    EXPECT_EQ(sidebar.rows()[0]->property("symbolName").toString(), QStringLiteral("rectangle.grid.2x2"));
}

TEST(StatusNotice, ColoursAndSymbolFollowFailureAndDismissIsReported) {
    QWidget window;  // without a message the line stays out of a shown window
    auto* inWindow = new StatusNotice(&window);
    window.show();
    // Qt shows a parent's children along with it unless they were hidden explicitly, so this holds
    // only because the notice hides itself while it has no message.
    EXPECT_FALSE(inWindow->isVisible());

    StatusNotice notice;
    // nullopt hides the notice whatever the failure flag says. A true flag picks the triangle
    // symbol and a false one the checkmark.
    notice.setMessage(std::nullopt, true);
    EXPECT_TRUE(notice.isHidden());
    notice.setMessage(QStringLiteral("Bridge unavailable"), true);
    EXPECT_FALSE(notice.isHidden());
    EXPECT_EQ(notice.symbol()->symbolName(), QStringLiteral("exclamationmark.triangle"));
    notice.setMessage(QStringLiteral("Applying\u2026"), false);
    EXPECT_EQ(notice.symbol()->symbolName(), QStringLiteral("checkmark.circle"));
    EXPECT_EQ(notice.message(), QStringLiteral("Applying\u2026"));
    EXPECT_EQ(notice.dismissButton()->accessibleName(), QStringLiteral("Dismiss status"));
    QSignalSpy dismissed(&notice, &StatusNotice::dismissRequested);
    // One click on the dismiss button gives exactly one dismissRequested.
    notice.dismissButton()->click();
    EXPECT_EQ(dismissed.count(), 1);
}

// Base input for the pairing tests: connected, status exactly "waiting", a six-digit code, a
// device label, 42 seconds left and changes allowed. Each test copies it and alters a field.
PairingInput waiting() {
    PairingInput input;
    input.connected = true;
    input.status = QStringLiteral("waiting");
    input.code = QStringLiteral("482913");
    input.deviceLabel = QStringLiteral("Studio iPad");
    input.expiresIn = 42;
    input.canChange = true;
    return input;
}

TEST(PairingCodeBanner, VisibleOnlyWhileConnectedAndWaitingOrLockedExactly) {
    EXPECT_TRUE(PairingCodeBanner::view(waiting()).visible);
    // Status matching is exact and case-sensitive, so "Waiting", "idle" and the empty string all
    // hide the banner.
    for (const char* status : {"Waiting", "idle", ""}) {
        PairingInput input = waiting();
        input.status = QString::fromLatin1(status);
        EXPECT_FALSE(PairingCodeBanner::view(input).visible) << status;
    }
    PairingInput noRecord = waiting();
    // A missing status hides the banner, and so does a lost connection even when the record is
    // waiting.
    noRecord.status.reset();
    EXPECT_FALSE(PairingCodeBanner::view(noRecord).visible);
    PairingInput down = waiting();
    down.connected = false;
    EXPECT_FALSE(PairingCodeBanner::view(down).visible);
}

TEST(PairingCodeBanner, WaitingAndLockedFormsShowTheirTextsAndButton) {
    const PairingBannerView full = PairingCodeBanner::view(waiting());
    EXPECT_EQ(full.caption, QStringLiteral("PAIRING CODE"));
    EXPECT_EQ(full.deviceName, QStringLiteral("Studio iPad"));
    EXPECT_EQ(full.code, QStringLiteral("482913"));
    // Seconds show as the number followed by " s", so 42 gives "42 s".
    EXPECT_EQ(full.secondsText, QStringLiteral("42 s"));
    // The accessible label spells the code digit by digit, with a space between digits.
    EXPECT_EQ(full.codeAccessibleLabel, QStringLiteral("Pairing code 4 8 2 9 1 3"));
    EXPECT_EQ(full.buttonTitle, QStringLiteral("Cancel"));
    EXPECT_TRUE(full.buttonEnabled);

    // With code, label and expiry all absent, the device name falls back to "New device" and the
    // view carries no code.
    PairingInput bare = waiting();
    bare.code.reset();
    bare.deviceLabel.reset();
    bare.expiresIn.reset();
    const PairingBannerView noCode = PairingCodeBanner::view(bare);
    EXPECT_EQ(noCode.deviceName, QStringLiteral("New device"));
    EXPECT_FALSE(noCode.code.has_value());
    // With a code present but no expiry, the text reads "0 s": a missing expiresIn counts as zero.
    bare.code = QStringLiteral("12");
    EXPECT_EQ(PairingCodeBanner::view(bare).secondsText, QStringLiteral("0 s"));

    // "locked" changes the caption and turns the button into a reset. It also drops the device
    // name and code, even though the input still has them.
    PairingInput locked = waiting();
    locked.status = QStringLiteral("locked");
    const PairingBannerView lockedView = PairingCodeBanner::view(locked);
    EXPECT_EQ(lockedView.caption, QStringLiteral("PAIRING LOCKED"));
    EXPECT_FALSE(lockedView.deviceName.has_value());
    EXPECT_FALSE(lockedView.code.has_value());
    EXPECT_EQ(lockedView.buttonTitle, QStringLiteral("Reset pairing"));

    // Either a pending action or the lack of permission to change is enough to disable the button.
    PairingInput busy = waiting();
    busy.anyActionPending = true;
    EXPECT_FALSE(PairingCodeBanner::view(busy).buttonEnabled);
    PairingInput readOnly = waiting();
    readOnly.canChange = false;
    EXPECT_FALSE(PairingCodeBanner::view(readOnly).buttonEnabled);

    // setView hides the code label when the view has no code. The spy is created after setView, so
    // only the click is counted.
    PairingCodeBanner banner;
    banner.setView(lockedView);
    EXPECT_TRUE(banner.codeLabel()->isHidden());
    EXPECT_EQ(banner.button()->text(), QStringLiteral("Reset pairing"));
    QSignalSpy reset(&banner, &PairingCodeBanner::resetRequested);
    banner.button()->click();
    EXPECT_EQ(reset.count(), 1);
}

// Counts the LayoutRequest events sent to each object it watches, and lets every event through by
// returning false.
struct LayoutRequests : QObject {
    bool eventFilter(QObject*, QEvent* event) override {
        if (event->type() == QEvent::LayoutRequest) ++count;
        return false;
    }
    int count = 0;
};

// The countdown ticks every second; its text changes, the window's layout does not.
TEST(PairingCodeBanner, TheTickingCountdownLaysOutNothing) {
    // The banner sits in a real layout inside a shown window, so any change to its size hint would
    // post a LayoutRequest.
    QWidget window;
    auto* banner = new PairingCodeBanner(&window);
    (new QVBoxLayout(&window))->addWidget(banner);
    PairingInput input = waiting();
    // Each pass goes from seconds to seconds - 1: 120 to 119, then 9 to 8.
    for (const qint64 seconds : {120, 9}) {
        input.expiresIn = seconds;
        banner->setView(PairingCodeBanner::view(input));
        window.show();
        // Posted events from the first setView and from show are flushed before the filter is
        // installed, so only the tick's requests are counted.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        LayoutRequests requests;
        window.installEventFilter(&requests);
        banner->installEventFilter(&requests);
        input.expiresIn = seconds - 1;
        banner->setView(PairingCodeBanner::view(input));
        QCoreApplication::processEvents();
        window.removeEventFilter(&requests);
        banner->removeEventFilter(&requests);
        EXPECT_EQ(requests.count, 0) << seconds;
        // The seconds label must still be at least as wide as its new text needs, with no new
        // layout pass.
        EXPECT_GE(banner->secondsLabel()->width(), banner->secondsLabel()->sizeHint().width()) << seconds;
    }
}

// Return in a confirmation keeps things as they are; the destructive choice takes a click.
TEST(WidgetDialogService, ReturnInAConfirmationChoosesCancel) {
    QString defaultButton;
    QTimer::singleShot(0, [&] {  // inside the dialog's own loop, once it is shown
        for (QWidget* shown : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(shown);
            // Top-level widgets that are not message boxes, or are hidden, are skipped.
            if (box == nullptr || !box->isVisible()) continue;
            // The default button's text is read before Return is sent, because Return presses that
            // button.
            defaultButton = box->defaultButton() ? box->defaultButton()->text() : QString();
            QTest::keyClick(box, Qt::Key_Return);
            if (box->isVisible()) box->reject();  // so the test ends whatever the key did
        }
    });
    // confirm returns false when Cancel, or the reject fallback, closes the box.
    EXPECT_FALSE(WidgetDialogService().confirm({"Clean 2 device records?", "Gone for good.", "Clean devices"}));
    EXPECT_EQ(defaultButton, "Cancel");
}

// Answers each message box from inside its loop by its accepting button, keeping the texts it
// showed as "plain|text" or "markup|text".
class BoxAnswerer {
public:
    BoxAnswerer() {
        // The timer repeats every 10 ms rather than firing once, so it also answers boxes that
        // appear later or one after another.
        QObject::connect(&tick_, &QTimer::timeout, &tick_, [this] {
            for (QWidget* shown : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<QMessageBox*>(shown);
                if (box == nullptr || !box->isVisible()) continue;
                // Every non-empty label is recorded, so a message and its informative text become
                // two entries, each prefixed by the label's text format.
                for (QLabel* label : box->findChildren<QLabel*>()) {
                    if (!label->text().isEmpty())
                        texts << (label->textFormat() == Qt::PlainText ? "plain|" : "markup|") + label->text();
                }
                for (QAbstractButton* button : box->buttons()) {
                    const auto role = box->buttonRole(button);
                    // The first button with the accept or yes role is clicked. Returning ends this
                    // tick's scan, since the box is closing.
                    if (role == QMessageBox::AcceptRole || role == QMessageBox::YesRole) return button->click();
                }
                // A box with no accepting button is rejected, so the test never waits on it.
                return box->reject();
            }
        });
        tick_.start(10);
    }
    // Texts are kept in the order boxes and labels were found; the tests compare the whole list.
    QStringList texts;

private:
    // The timer is owned by the answerer, so polling stops when the answerer leaves scope at the
    // end of the test.
    QTimer tick_;
};

// Names users and peers chose are shown as typed: "<b>" in a file name is not markup.
TEST(WidgetDialogService, MessageBoxesShowNamesAsPlainText) {
    BoxAnswerer answerer;
    WidgetDialogService().alert("<b>bold.2.csv", "Could not write <b>bold.2.csv");
    // Both texts arrive in labels set to plain text, so "<b>" shows literally and not as bold
    // markup.
    EXPECT_EQ(answerer.texts, QStringList({"plain|<b>bold.2.csv", "plain|Could not write <b>bold.2.csv"}));
}

// Typing "take.2" where "take.2" and "take.2.csv" exist: one question, about the file written.
TEST(WidgetDialogService, SavePanelLeavesTheReplaceQuestionToTheFileWritten) {
    QTemporaryDir dir;
    // Both the bare name and the name with the extension exist, so either could prompt a replace
    // question.
    for (const char* name : {"take.2", "take.2.csv"}) {
        QFile file(dir.filePath(name));
        ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    }
    BoxAnswerer answerer;
    QTimer::singleShot(0, [] {  // inside the panel's loop, once it is shown
        for (QWidget* shown : QApplication::topLevelWidgets()) {
            auto* panel = qobject_cast<QFileDialog*>(shown);
            if (panel == nullptr || !panel->isVisible()) continue;
            panel->selectFile(QStringLiteral("take.2"));
            static_cast<QDialog*>(panel)->accept();  // the panel's own, as Save does
            // If accept left the panel open, reject closes it so the test cannot hang.
            if (panel->isVisible()) panel->reject();
        }
    });
    WidgetDialogService dialogs;
    FilePanelRequest request;
    request.directory = dir.path();
    request.defaultSuffix = QStringLiteral("csv");
    // chooseSavePath appends ".csv" to "take.2" and finds take.2.csv already there. It asks once,
    // and since the answerer accepts, the path is returned.
    EXPECT_EQ(chooseSavePath(dialogs, request, QStringLiteral(".csv")), dir.filePath("take.2.csv"));
    // Only the question about take.2.csv appears; no box was shown about the bare "take.2".
    EXPECT_EQ(answerer.texts, QStringList({"plain|take.2.csv already exists.", "plain|Do you want to replace it?"}));
}

TEST(BridgeMenuBar, MenuLinesAndCommandFollowTheView) {
    BridgeMenuBar bar;
    ASSERT_NE(bar.menu(), nullptr);
    const QList<QAction*> actions = bar.menu()->actions();
    // The menu holds seven entries, with separators at indices 2 and 5. Before any setView, the
    // bar shows the unavailable status, the slashed connector symbol and tooltip.
    ASSERT_EQ(actions.size(), 7);
    EXPECT_TRUE(actions[2]->isSeparator());
    EXPECT_TRUE(actions[5]->isSeparator());
    EXPECT_EQ(bar.openAction()->text(), QStringLiteral("Open Norv Bridge"));
    EXPECT_EQ(bar.quitAction()->text(), QStringLiteral("Quit"));
    EXPECT_EQ(bar.statusAction()->text(), QStringLiteral("Bridge unavailable"));
    EXPECT_EQ(bar.statusAction()->property("symbolName").toString(), QStringLiteral("cable.connector.slash"));
    EXPECT_EQ(bar.trayIcon()->toolTip(), QStringLiteral("Norv Bridge unavailable"));

    MenuBarView view;
    view.connected = true;
    view.symbol = QStringLiteral("cable.connector");
    view.connectedDevices = 1;
    view.processRunning = true;
    bar.setView(view);
    EXPECT_EQ(bar.statusAction()->text(), QStringLiteral("Bridge connected"));
    // The device line shows the connectedDevices count.
    EXPECT_EQ(bar.deviceAction()->text(), QStringLiteral("1 Norv devices"));
    // A running process gives "Restart", enabled.
    EXPECT_EQ(bar.startAction()->text(), QStringLiteral("Restart Bridge"));
    EXPECT_TRUE(bar.startAction()->isEnabled());
    EXPECT_EQ(bar.trayIcon()->toolTip(), QStringLiteral("Norv Bridge connected"));

    // With no running process but an external engine, the action reads "Start" and is disabled.
    view.processRunning = false;
    view.externalEngine = true;
    bar.setView(view);
    EXPECT_EQ(bar.startAction()->text(), QStringLiteral("Start Bridge"));
    EXPECT_FALSE(bar.startAction()->isEnabled());

    QSignalSpy start(&bar, &BridgeMenuBar::startOrRestartRequested);
    QSignalSpy quit(&bar, &BridgeMenuBar::quitRequested);
    // The action is enabled by hand before triggering, so the signal count does not depend on the
    // last view.
    bar.startAction()->setEnabled(true);
    bar.startAction()->trigger();
    bar.quitAction()->trigger();
    EXPECT_EQ(start.count(), 1);
    EXPECT_EQ(quit.count(), 1);
}

}  // namespace
}  // namespace norv
