#pragma once
// Where a file that cannot be read is kept, so that nothing in it is lost: a free name
// beside it, "<file>.damaged-<UTC time>", with "-2", "-3", ... when that one is taken
// (a link, dangling or not, takes a name too). Only the name is made here; the caller
// renames the file (owner-only first, since what it holds may be secret).

#include <QString>

namespace platform {

QString damagedFileName(const QString &path);

} // namespace platform
