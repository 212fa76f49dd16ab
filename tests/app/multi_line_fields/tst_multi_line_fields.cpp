// Tab and Shift+Tab leave every text field of several lines (QPlainTextEdit, QTextEdit,
// the kit's growing text field) of both products for another control, and leave its
// text as it was: no field takes a tab character. Every screen, dialog and sheet of the
// gallery (tools/gallery/shots.h) is opened with its canned data, and each such field
// of what it shows on top (the top dialog or sheet, else the top page) is tried.

#include "platform/ui/focus.h"
#include "platform/ui/navigator.h"
#include "shots.h"
#include "support/replies_in_flight.h"
#include "support/screen_fixture.h"
#include "support/ui_helpers.h"

#include <QApplication>
#include <QPlainTextEdit>
#include <QTest>
#include <QTextEdit>

#include <algorithm>

using namespace testsupport::ui;

namespace {

QString textOf(const QWidget *field) {
    if (const auto *plain = qobject_cast<const QPlainTextEdit *>(field)) return plain->toPlainText();
    return static_cast<const QTextEdit *>(field)->toPlainText();
}

QString describe(const QWidget *w) {
    if (!w) return QStringLiteral("nothing");
    QString name = w->accessibleName();
    if (name.isEmpty()) name = w->objectName();
    if (name.isEmpty()) name = w->property("placeholderText").toString();
    return QStringLiteral("%1 \"%2\"").arg(QString::fromLatin1(w->metaObject()->className()), name);
}

// The text fields of several lines in what shows on top of `navigator` that the keyboard
// can reach.
QList<QWidget *> multiLineFields(platform::ui::Navigator *navigator) {
    QWidget *top = navigator->topOverlay();
    if (!top) top = navigator->currentPage();
    QList<QWidget *> fields;
    if (!top) return fields;
    for (QWidget *w : top->findChildren<QWidget *>())
        if ((qobject_cast<QPlainTextEdit *>(w) || qobject_cast<QTextEdit *>(w)) && platform::ui::canTakeFocus(w))
            fields << w;
    return fields;
}

} // namespace

class MultiLineFieldsTest : public QObject {
    Q_OBJECT

private slots:
    void tabLeavesEveryField_data() {
        QTest::addColumn<QString>("shot");
        for (const gallery::Shot &shot : gallery::shots()) QTest::newRow(qPrintable(shot.name)) << shot.name;
    }

    void tabLeavesEveryField() {
        QFETCH(QString, shot);
        const QList<gallery::Shot> shots = gallery::shots();
        const auto it =
            std::find_if(shots.begin(), shots.end(), [&](const gallery::Shot &s) { return s.name == shot; });
        QVERIFY(it != shots.end());
        testsupport::ScreenFixture f(gallery::shotOptions(QSize(1280, 720)));
        testsupport::RepliesInFlight replies;
        gallery::stage(*it, f, 0);
        // What it shows is there: every request it started has been answered and handled.
        QVERIFY(f.waitUntil([&] { return replies.none(); }));
        const QList<QWidget *> fields = multiLineFields(f.navigator());
        // What these show is made for typing several lines: the tour reaches their fields.
        if (shot == QLatin1String("sheet-correction") || shot == QLatin1String("interview-flow") ||
            shot == QLatin1String("message-editor"))
            QVERIFY2(!fields.isEmpty(), "no text field of several lines found");
        QStringList faults;
        for (QWidget *field : fields) {
            for (const bool forward : {true, false}) {
                const QString before = textOf(field);
                field->setFocus(Qt::OtherFocusReason);
                if (!field->hasFocus()) {
                    faults << describe(field) + QStringLiteral(": takes no focus");
                    continue;
                }
                QTest::keyClick(field, Qt::Key_Tab, forward ? Qt::NoModifier : Qt::ShiftModifier);
                settle(0);
                const QString key = forward ? QStringLiteral("Tab") : QStringLiteral("Shift+Tab");
                if (field->hasFocus()) faults << describe(field) + QStringLiteral(": %1 stays in the field").arg(key);
                if (textOf(field) != before)
                    faults << describe(field) +
                                  QStringLiteral(": %1 changed its text to \"%2\"").arg(key, textOf(field));
            }
        }
        QVERIFY2(faults.isEmpty(), qPrintable(faults.join(QLatin1Char('\n'))));
    }
};

QTEST_MAIN(MultiLineFieldsTest)
#include "tst_multi_line_fields.moc"
