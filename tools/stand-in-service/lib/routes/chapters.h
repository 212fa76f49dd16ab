#pragma once
// The fixed chapters of a life story: each with its label, a hint and the questions
// the interviewer asks in turn (each with the title of the story its answer becomes).
// The profile lists them with a story count; interviews walk through one.

#include <QString>

#include <vector>

namespace standin {

struct ChapterQuestion {
    const char *question;
    const char *storyTitle;
};

struct Chapter {
    const char *key;
    const char *label;
    const char *hint;
    std::vector<ChapterQuestion> questions;
};

const std::vector<Chapter> &chapters();
// The chapter with that key, or nullptr.
const Chapter *chapterFor(const QString &key);

} // namespace standin
