/*
 * Draws a writing prompt at random and leads to the page where it is answered. prompts() holds the
 * categories with their texts, draw() picks from them, and pickPrompt() stores the result and
 * writes it into the labels. The first draw, "New Prompt", "Skip" and a saved answer all go
 * through pickPrompt(), so m_category, m_prompt and what is on screen change together. respond()
 * passes the current prompt to NewMemoryScreen and draws again only when that page reports a save.
 */
#include "memories/screens/prompt_response_screen.h"

#include "kit/widgets.h"
#include "memories/screens/new_memory_screen.h"
#include "platform/ui/icons.h"
#include "platform/ui/navigator.h"
#include "platform/ui/theme.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

using namespace platform::ui;

namespace {

// The names compared here must match the keys in prompts(). "gratitude" has no branch and gets the
// last icon, as would any category added there without a line here.
QString categoryIcon(const QString &category) {
    if (category == QLatin1String("childhood")) return QStringLiteral("child_care");
    if (category == QLatin1String("family")) return QStringLiteral("family_restroom");
    if (category == QLatin1String("relationships")) return QStringLiteral("favorite");
    if (category == QLatin1String("milestones")) return QStringLiteral("flag");
    if (category == QLatin1String("daily life")) return QStringLiteral("wb_sunny");
    if (category == QLatin1String("wisdom")) return QStringLiteral("lightbulb");
    if (category == QLatin1String("hopes")) return QStringLiteral("star");
    return QStringLiteral("volunteer_activism");
}

} // namespace

const QList<std::pair<QString, QStringList>> &PromptResponseScreen::prompts() {
    // Built on the first call and shared afterwards, so the returned reference stays valid. Every
    // category needs at least one prompt, since draw() takes an element from the chosen list
    // without checking for an empty one. The keys are also what the chip shows in capitals: "daily
    // life" appears as "DAILY LIFE".
    static const QList<std::pair<QString, QStringList>> all{
        {QStringLiteral("childhood"),
         {QStringLiteral("What's a smell or sound that instantly takes you back to childhood?"),
          QStringLiteral("Where was your favorite hiding spot growing up?"),
          QStringLiteral("What game or toy could keep you busy for hours?"),
          QStringLiteral("What was the first meal you remember loving?")}},
        {QStringLiteral("family"),
         {QStringLiteral("What's a family recipe that carries a story with it?"),
          QStringLiteral("Who in your family always made you laugh?"),
          QStringLiteral("What tradition did your family have that felt uniquely yours?"),
          QStringLiteral("What story does your family tell over and over?")}},
        {QStringLiteral("relationships"),
         {QStringLiteral("Who is someone you've lost touch with but think about often?"),
          QStringLiteral("What's the kindest thing a friend has done for you?"),
          QStringLiteral("Who taught you something important without realizing it?")}},
        {QStringLiteral("milestones"),
         {QStringLiteral("What moment made you realize you'd become an adult?"),
          QStringLiteral("Tell me about a moment that changed the direction of your life."),
          QStringLiteral("What achievement are you most proud of that others might not know about?")}},
        {QStringLiteral("daily life"),
         {QStringLiteral("What happened today that you'd want to remember in 10 years?"),
          QStringLiteral("What does your perfect morning look like?"),
          QStringLiteral("What small thing brought you unexpected joy this week?")}},
        {QStringLiteral("wisdom"),
         {QStringLiteral("What advice would you give your younger self?"),
          QStringLiteral("What's a lesson you had to learn the hard way?"),
          QStringLiteral("What truth took you a long time to accept?")}},
        {QStringLiteral("hopes"),
         {QStringLiteral("What are you most looking forward to in the coming year?"),
          QStringLiteral("If you could master one skill, what would it be?"),
          QStringLiteral("What do you hope your bequora will be?")}},
        {QStringLiteral("gratitude"),
         {QStringLiteral("What's something small that brought you joy recently?"),
          QStringLiteral("Who would you thank if you could only send one letter?"),
          QStringLiteral("What ordinary thing would you miss most if it were gone?")}},
    };
    return all;
}

// Two draws, so prompts are not equally likely overall: one of the four childhood prompts has a
// chance of 1/8 × 1/4 = 1/32, one of the three wisdom prompts 1/8 × 1/3 = 1/24. bounded() excludes
// its upper limit, so eight categories give the indexes 0 to 7. The generator is passed by
// reference and moves on with each draw; one with a fixed seed gives a repeatable sequence.
std::pair<QString, QString> PromptResponseScreen::draw(QRandomGenerator &random) {
    const auto &all = prompts();
    const auto &[category, list] = all.at(int(random.bounded(quint32(all.size()))));
    return {category, list.at(int(random.bounded(quint32(list.size()))))};
}

PromptResponseScreen::PromptResponseScreen(QWidget *parent)
    : Page(QStringLiteral("Daily Prompt"), parent), m_random(QRandomGenerator::securelySeeded()) {
    // The action runs only when tapped, so it may be connected before the labels that pickPrompt()
    // writes to exist.
    QPushButton *next = appBar()->addTextAction(QStringLiteral("New Prompt"), [this] { pickPrompt(); });
    next->setObjectName(QStringLiteral("newPromptButton"));
    const ColorScheme &c = Theme::current();

    auto *page = new QWidget;
    auto *box = new QVBoxLayout(page);
    box->setContentsMargins(pageMargins());
    box->setSpacing(Spacing::group);
    // One share of the spare height goes above the chip and two below the card: with 300 pixels to
    // spare, 100 and 200. This puts the prompt a little above the middle and the buttons at the
    // bottom.
    box->addStretch(1);
    m_chip = new QLabel(page);
    m_chip->setObjectName(QStringLiteral("categoryChip"));
    m_chip->setTextFormat(Qt::PlainText);
    m_chip->setStyleSheet(
        QStringLiteral("QLabel#categoryChip { border: 1px solid %1; border-radius: 8px; padding: 4px 10px; }")
            .arg(c.outlineVariant.name()));
    auto *chipRow = new QHBoxLayout;
    chipRow->addStretch(1);
    // Starts without an icon, as the prompt label below starts without text; pickPrompt() fills
    // both at the end of the constructor.
    m_chipIcon = new IconLabel(QString(), 18, c.primary, page);
    chipRow->addWidget(m_chipIcon);
    chipRow->addWidget(m_chip);
    chipRow->addStretch(1);
    box->addLayout(chipRow);
    auto *card = new Card(CardKind::Elevated, page);
    auto *cardBox = new QVBoxLayout(card);
    cardBox->setContentsMargins(24, 24, 24, 24);
    cardBox->setSpacing(Spacing::group);
    cardBox->addWidget(new IconLabel(QStringLiteral("auto_awesome"), 32, c.primary, card), 0, Qt::AlignHCenter);
    m_promptLabel = plainLabel(QString(), card);
    m_promptLabel->setObjectName(QStringLiteral("promptText"));
    m_promptLabel->setAlignment(Qt::AlignCenter);
    setTextStyle(m_promptLabel, TextStyle::HeadlineSmall);
    cardBox->addWidget(m_promptLabel);
    box->addWidget(card);
    box->addStretch(2);

    auto *buttons = new QHBoxLayout;
    m_skip = makeButton(QStringLiteral("Skip"), ButtonKind::Outlined, QStringLiteral("skip_next"), page);
    m_skip->setObjectName(QStringLiteral("skipButton"));
    connect(m_skip, &QPushButton::clicked, this, [this] { pickPrompt(); });
    m_respond = makeButton(QStringLiteral("Respond"), ButtonKind::Filled, QStringLiteral("edit"), page);
    m_respond->setObjectName(QStringLiteral("respondButton"));
    connect(m_respond, &QPushButton::clicked, this, [this] { respond(); });
    // "Respond" gets twice the stretch of "Skip", which marks it as the main action.
    buttons->addWidget(m_skip, 1);
    buttons->addWidget(m_respond, 2);
    box->addLayout(buttons);
    setBody(page);

    // Has to stay after the chip, its icon and the prompt label are created, because it writes to
    // all three.
    pickPrompt(); // the first draw, before the page is shown
}

PromptResponseScreen::~PromptResponseScreen() = default;

// The previous prompt is not excluded, so a draw can give the same one again. The category and the
// prompt are assigned from a single draw and therefore always belong together.
void PromptResponseScreen::pickPrompt() {
    std::tie(m_category, m_prompt) = draw(m_random);
    m_chip->setText(m_category.toUpper());
    m_chipIcon->setIconName(categoryIcon(m_category));
    m_promptLabel->setText(m_prompt);
}

// The page pushed here answers with a QVariant. Without a result the variant is invalid and
// toBool() gives false, so leaving without a save keeps the prompt on screen.
QCoro::Task<void> PromptResponseScreen::respond() {
    return m_state.after(platform::ui::push(this, new NewMemoryScreen(m_prompt)), [this](const QVariant &saved) {
        if (saved.toBool()) pickPrompt();
    });
}
