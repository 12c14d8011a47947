#pragma once
// Which file a save's path stands for, for everything that writes or queues a save.

#include <QString>

namespace corvel::files {

// The file a save of `path` writes: the path made absolute, each symbolic link on the way
// followed hop by hop (a relative target from the link's folder) also to a target still to be
// made, and the folders that exist resolved, so that every path to one file gives one name and
// a link stays a link. A loop or more than 40 links throws FileWriteError (ELOOP) naming path.
QString saveTarget(const QString& path);

}  // namespace corvel::files
