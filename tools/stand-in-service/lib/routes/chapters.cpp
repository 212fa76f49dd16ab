/*
 * Holds the interview script as one constant table and finds a chapter in it by key. Each row
 * fills a Chapter in member order: key, label, hint, then the questions, each paired with a story
 * title. Both functions lead into the same table, so callers share it without copying. Seven
 * chapters have four questions and the last three have three, so code that steps through them must
 * take the count from the vector.
 */
#include "routes/chapters.h"

namespace standin {

// The table lasts until the program shuts down, so references to chapters and pointers to their
// texts can be held between requests.
const std::vector<Chapter> &chapters() {
    // Built on the first call and only once, even if several threads arrive together, as C++
    // guarantees for a local static. Rows are filled by position and the texts share one type, so
    // a swapped label and hint would still compile. The members are bare pointers, so new rows
    // should use string literals, which last as long as the program.
    static const std::vector<Chapter> list = {
        {"childhood",
         "Childhood",
         "The house you grew up in, your family, your earliest memories",
         {{"What is the first home you remember? Walk me through it.", "The first home I remember"},
          {"Who looked after you when you were small, and what were they like?", "The people who raised me"},
          {"What did you play, and who did you play with?", "How we played"},
          {"What is a smell or a sound that takes you straight back to being a child?",
           "Smells and sounds of childhood"}}},
        {"school",
         "School years",
         "Teachers, friends, and what you learned in and out of class",
         {{"What was your school like, and how did you get there every day?", "My school"},
          {"Which teacher do you still think about, and why?", "A teacher I remember"},
          {"Who was your closest friend in those years?", "My closest friend"},
          {"What did you get into trouble for?", "Getting into trouble"}}},
        {"leaving_home",
         "Leaving home",
         "First jobs, first places of your own, striking out",
         {{"When did you first leave home, and where did you go?", "Leaving home"},
          {"What was your first real job?", "My first job"},
          {"What did your first place of your own look like?", "My first place"},
          {"What surprised you most about being on your own?", "On my own"}}},
        {"love",
         "Love & partnership",
         "How you met, what held you together, what you learned",
         {{"How did you meet the person you shared your life with?", "How we met"},
          {"What made you sure about them?", "When I knew"},
          {"What was your wedding or your first home together like?", "Our beginning"},
          {"What kept the two of you together through the hard parts?", "What held us together"}}},
        {"work",
         "Work & calling",
         "What you did, what it meant, what you are proud of",
         {{"What work did you spend most of your life doing?", "My work"},
          {"What is the accomplishment you are proudest of?", "What I am proud of"},
          {"Who taught you the most about your work?", "Who taught me"},
          {"What would you tell someone starting out in your line of work?", "Advice on work"}}},
        {"parenthood",
         "Raising a family",
         "Children, lessons, hard days and good ones",
         {{"What do you remember about the day your first child was born?", "The day you were born"},
          {"What was a typical evening at home when the children were small?", "Evenings at home"},
          {"What did you get right as a parent, and what would you do differently?", "Being a parent"},
          {"Which family tradition do you hope will go on?", "Our traditions"}}},
        {"hard_times",
         "Hard times",
         "Losses, setbacks, and what carried you through",
         {{"What was the hardest stretch of your life?", "The hardest time"},
          {"Who or what helped you get through it?", "What carried me through"},
          {"What loss do you still carry with you?", "A loss I carry"},
          {"What did the hard times teach you?", "What hard times taught me"}}},
        {"places",
         "Places & travels",
         "Where you lived, where you went, where you felt at home",
         {{"Which place has felt most like home to you?", "Where I felt at home"},
          {"What is the farthest you ever travelled, and why did you go?", "My farthest journey"},
          {"Is there a place you always meant to go back to?", "A place I meant to return to"}}},
        {"beliefs",
         "What I believe",
         "Values, faith, and what matters most to you",
         {{"What do you believe in most deeply?", "What I believe"},
          {"Where did those beliefs come from?", "Where my beliefs come from"},
          {"Have you changed your mind about something important? What changed it?", "Changing my mind"}}},
        {"advice",
         "For those who come after",
         "What you want your family to know",
         {{"What do you want your grandchildren to know about you?", "What I want you to know"},
          {"What is the best advice you were ever given?", "The best advice I got"},
          {"What do you hope your family will remember about you?", "How I hope to be remembered"}}},
    };
    return list;
}

// The comparison is exact, letter case included: "school" finds the second row, "School" finds
// nothing.
const Chapter *chapterFor(const QString &key) {
    // The loop variable must stay a reference, since its address is returned; a copy would be gone
    // when the function ends. If two rows had the same key, the later one could not be reached.
    for (const Chapter &c : chapters())
        if (key == QLatin1String(c.key)) return &c;
    // An unknown or empty key ends here, so check the result before reading from it.
    return nullptr;
}

} // namespace standin
