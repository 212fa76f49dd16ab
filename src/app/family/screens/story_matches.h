#pragma once
// What the service finds in the user's stories.
//
// MatchCard shows one story match of a family group: the tellings of the same time,
// each a column headed by its author (and year) with its passages in the teller's own
// words, the service's note, and one card per open difference, where the user adds a
// clarification (kept by the service as a new note; the story stays as it is) or leaves
// it. On a card wider than 600 the first two tellings stand side by side and any further
// ones follow under them; at 600 or less every telling is stacked. A match of one telling
// is stacked at every width. After a clarification or a dismissal the card asks its
// screen to reload; a failure is shown in a snack bar and nothing reloads.
//
// The card's steps (the clarification's dialog, the requests) run on the state of the
// screen that shows it: that screen rebuilds its cards at every reload, and a reload
// that comes while the person types a clarification or while it is being sent must not
// drop it. So the request still goes out, its failure is still shown and the screen
// still reloads after it, whether or not this card is still there.
//
// ThemesScreen ("Themes and times") lists the themes found in the user's stories (a
// rejected theme is hidden), each with up to three passages and, while proposed, the
// buttons to confirm, rename or reject it; then the public historical events placed
// beside the user's stories. "Find themes in my stories" asks the service to look again
// and shows what it found (disabled while it reads). A load reads the themes, then the
// events; the first failure ends it, and the themes read before it stay shown.

#include "kit/loading_page.h"

#include <QCoroTask>
#include <QJsonObject>
#include <QList>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>

class QBoxLayout;
class QPushButton;
class QVBoxLayout;

class MatchCard : public QWidget {
    Q_OBJECT
public:
    // `screenState` is the state of the screen that shows the card (it must outlive the
    // card); `onChanged` reloads that screen.
    MatchCard(QJsonObject match, ScreenState &screenState, std::function<void()> onChanged, QWidget *parent = nullptr);
    ~MatchCard() override;

    // Whether the first two tellings stand side by side now.
    bool isSideBySide() const { return m_sideBySide; }
    // The columns of the tellings, in order.
    const QList<QWidget *> &storyColumns() const { return m_columns; }

    // The two buttons of the open difference with this id.
    QCoro::Task<void> clarify(QString differenceId);
    QCoro::Task<bool> dismiss(QString differenceId);

protected:
    void resizeEvent(QResizeEvent *event) override;

private:
    void arrange();

    QJsonObject m_match;
    std::function<void()> m_onChanged;
    QList<QWidget *> m_columns;
    QBoxLayout *m_pair;
    bool m_sideBySide = false;
    ScreenState &m_state;
};

class ThemesScreen : public LoadingPage {
    Q_OBJECT
public:
    explicit ThemesScreen(QWidget *parent = nullptr);
    ~ThemesScreen() override;

    const QList<QJsonObject> &themes() const { return m_themes; }
    const QList<QJsonObject> &contextItems() const { return m_items; }
    bool isFinding() const { return m_finding; }
    QPushButton *findButton() const { return m_find; }

    QCoro::Task<bool> load();
    QCoro::Task<bool> find();
    // Sends a theme's new name or status; reloads when it succeeds.
    QCoro::Task<bool> update(QString themeId, std::optional<QString> name, std::optional<QString> status);
    QCoro::Task<void> rename(QJsonObject theme);

private:
    struct Loaded;
    void refreshContent() override;
    QWidget *themeCard(const QJsonObject &theme, QWidget *parent);

    QList<QJsonObject> m_themes;
    QList<QJsonObject> m_items;
    bool m_finding = false;
    QPushButton *m_find;
    QVBoxLayout *m_themesColumn;
    QVBoxLayout *m_contextColumn;
};
