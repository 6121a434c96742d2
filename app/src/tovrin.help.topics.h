// The built-in catalogue of the all-features help browser: 25 topics in 11
// categories, every text compiled into the program.
#pragma once

#include <QString>

#include <vector>

namespace QELTQuorvel {

struct HelpTopic {
    QString id;        // lookup key, stored on the topic's tree row
    QString title;     // tree text and page heading
    QString category;  // tree group
    QString body;      // HTML fragment
};

// Any thread. The topics in catalogue order; categories appear in the order
// of their first topic.
std::vector<HelpTopic> helpTopicCatalog();

}  // namespace QELTQuorvel
