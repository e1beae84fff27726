#include "ui/shell/widget_dialog_service.h"

#include <QDir>
#include <QFileDialog>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

namespace norv {

namespace {

// The texts name files and devices that users and peers chose: "<b>take.csv" is a name, not markup.
// The box's own text format leaves the informative label as it was (Qt 6.4), so that label is set
// too.
void setPlainTexts(QMessageBox& box, const QString& informativeText) {
    box.setTextFormat(Qt::PlainText);
    box.setInformativeText(informativeText);
    if (informativeText.isEmpty()) return;
    for (QLabel* label : box.findChildren<QLabel*>()) {
        if (label->text() == informativeText) label->setTextFormat(Qt::PlainText);
    }
}

}  // namespace

bool WidgetDialogService::confirm(const ConfirmationRequest& request) {
    QMessageBox box(request.warning ? QMessageBox::Warning : QMessageBox::Question, request.message,
                    request.message, QMessageBox::NoButton, parent_);
    setPlainTexts(box, request.informativeText);
    QPushButton* confirmButton = box.addButton(request.confirmButton, QMessageBox::AcceptRole);
    QPushButton* cancelButton = box.addButton(request.cancelButton, QMessageBox::RejectRole);
    // Every question here stops, restarts or removes something: Return keeps things as they are.
    box.setDefaultButton(cancelButton);
    box.setEscapeButton(cancelButton);
    box.exec();
    return box.clickedButton() == confirmButton;
}

void WidgetDialogService::alert(const QString& message, const QString& informativeText) {
    QMessageBox box(QMessageBox::Warning, message, message, QMessageBox::Ok, parent_);
    setPlainTexts(box, informativeText);
    box.exec();
}

std::optional<QString> WidgetDialogService::choosePathToOpen(const FilePanelRequest& request) {
    const QString path =
        request.chooseDirectory
            ? QFileDialog::getExistingDirectory(parent_, request.title, request.directory)
            : QFileDialog::getOpenFileName(parent_, request.title, request.directory, request.nameFilters.join(";;"));
    if (path.isEmpty()) return std::nullopt;
    return path;
}

std::optional<QString> WidgetDialogService::choosePathToSave(const FilePanelRequest& request) {
    const QString start = request.directory.isEmpty() ? request.proposedName
                                                      : QDir(request.directory).filePath(request.proposedName);
    // A name with a dot comes back as typed and may still get its extension, so the panel's own
    // question could be about a file that is not written: the caller asks about the final one.
    QFileDialog panel(parent_, request.title, start, request.nameFilters.join(QStringLiteral(";;")));
    panel.setAcceptMode(QFileDialog::AcceptSave);
    panel.setFileMode(QFileDialog::AnyFile);
    panel.setOption(QFileDialog::DontConfirmOverwrite);
    if (!request.defaultSuffix.isEmpty()) panel.setDefaultSuffix(request.defaultSuffix);
    if (panel.exec() != QDialog::Accepted || panel.selectedFiles().isEmpty()) return std::nullopt;
    const QString path = panel.selectedFiles().constFirst();
    if (path.isEmpty()) return std::nullopt;
    return path;
}

}  // namespace norv
