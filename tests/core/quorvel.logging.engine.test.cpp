// Level filtering, ordering and sink isolation of the logging engine.
#include "quorvel.logging.engine.h"

#include <gtest/gtest.h>

using namespace QELTQuorvel;

TEST(LoggingEngine, FormatsTimestampsWithSixDigitsAndZ) {
    EXPECT_EQ(LoggingEngine::formatTimestamp(1000000), "1970-01-01T00:00:01.000000Z");
    EXPECT_EQ(LoggingEngine::formatTimestamp(1000005), "1970-01-01T00:00:01.000005Z");
}
