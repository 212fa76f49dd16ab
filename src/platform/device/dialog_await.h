#pragma once
// Awaiting a modal dialog without a nested event loop.

#include <QCoroTask>

class QDialog;

namespace platform::device {

// Shows `dialog` with QDialog::open() (modal, returns at once) and completes with
// its result code when it finishes (done(), accept(), reject(), Escape, closing the
// window). A dialog destroyed before it finished, for instance together with its
// parent window, completes with QDialog::Rejected. The caller keeps ownership of the
// dialog and must not touch it afterwards without checking that it still exists.
QCoro::Task<int> openDialog(QDialog *dialog);

} // namespace platform::device
