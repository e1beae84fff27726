/*
 * Runs the monitor's CSV export. It builds the document from the given events and device labels,
 * asks the DialogService for a save path with a proposed name from the current time, writes the
 * file atomically and alerts on failure. The Outcome tells the caller whether the user cancelled,
 * the write failed or the file was written; only in the last case is writtenTo set, and only when
 * it is not null.
 */
#include "ui/monitor/midi_monitor_export.h"

#include "core/dialog_service.h"
#include "ui/components/save_panel_path.h"

namespace norv {

// An empty error gets a generic sentence; any other gets a closing full stop.
QString MidiMonitorExport::failureMessage(const QString& error) {
    return error.isEmpty() ? QStringLiteral("The monitor log could not be exported.") : error + QLatin1Char('.');
}

MidiMonitorExport::Outcome MidiMonitorExport::run(DialogService& dialogs, const std::vector<MidiMonitorEvent>& events,
                                                  const MidiMonitorCSVDocument::DeviceLabels& labels,
                                                  const QDateTime& now, QString* writtenTo) {
    // The document is copied at the press: events arriving while the panel is open stay out.
    const MidiMonitorCSVDocument document(events, labels);
    FilePanelRequest request;
    request.directory = saveFolder();
    request.proposedName = MidiMonitorCSVDocument::exportFilename(now);
    request.nameFilters = {QStringLiteral("CSV files (*.csv)")};
    request.defaultSuffix = QStringLiteral("csv");
    const auto chosen = chooseSavePath(dialogs, request, QStringLiteral(".csv"));
    if (!chosen) return Outcome::cancelled;
    const QString& path = *chosen;
    if (const auto error = document.writeAtomically(path)) {
        dialogs.alert(QStringLiteral("Export failed"), failureMessage(*error));
        return Outcome::failed;
    }
    if (writtenTo) *writtenTo = path;
    return Outcome::written;
}

}  // namespace norv
