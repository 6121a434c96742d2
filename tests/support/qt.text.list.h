// A list of texts as one line, for failure messages.
#pragma once

#include <QStringList>

#include <string>

namespace QELTQuorvel::test {

inline std::string joined(const QStringList& list) { return list.join(" | ").toStdString(); }

}  // namespace QELTQuorvel::test
