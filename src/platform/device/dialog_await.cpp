#include "platform/device/dialog_await.h"

#include <QCoroSignal>
#include <QDialog>

namespace platform::device {

namespace {

// Reports the end of a dialog exactly once: when it finishes or, failing that, when
// it is destroyed. It lives in the awaiting coroutine's frame, so the wake-up never
// depends on the dialog still being there.
class DialogEnd final : public QObject {
    Q_OBJECT
public:
    explicit DialogEnd(QDialog *dialog) {
        connect(dialog, &QDialog::finished, this, &DialogEnd::finish);
        connect(dialog, &QObject::destroyed, this, [this] { finish(QDialog::Rejected); });
    }

    bool isDone() const { return m_done; }
    int result() const { return m_result; }

signals:
    void ended(int result);

private:
    void finish(int result) {
        if (m_done) return;
        m_done = true;
        m_result = result;
        emit ended(result);
    }

    bool m_done = false;
    int m_result = QDialog::Rejected;
};

} // namespace

QCoro::Task<int> openDialog(QDialog *dialog) {
    DialogEnd end(dialog);
    dialog->open();
    if (!end.isDone()) co_await qCoro(&end, &DialogEnd::ended);
    co_return end.result();
}

} // namespace platform::device

#include "dialog_await.moc"
