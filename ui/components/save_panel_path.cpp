/*
 * Turns the save panel's answer into the path that is actually written. The chosen name gets the
 * extension when it lacks it. The user is asked once about replacing, and only when that final
 * file exists or is a symlink.
 */
#include "ui/components/save_panel_path.h"

#include "core/dialog_service.h"

namespace norv {

std::optional<QString> chooseSavePath(DialogService& dialogs, const FilePanelRequest& request,
                                      const QString& extension) {
    const std::optional<QString> chosen = dialogs.choosePathToSave(request);
    if (!chosen || chosen->isEmpty()) return std::nullopt;
    const QString path = withFileExtension(*chosen, extension);
    const QFileInfo target(path);
    // isSymLink also catches a dangling link, for which exists() is false but writing would still
    // land on the link.
    if (!target.exists() && !target.isSymLink()) return path;
    ConfirmationRequest question;
    question.message = QStringLiteral("%1 already exists.").arg(target.fileName());
    question.informativeText = QStringLiteral("Do you want to replace it?");
    question.confirmButton = QStringLiteral("Replace");
    if (!dialogs.confirm(question)) return std::nullopt;
    return path;
}

}  // namespace norv
