#pragma once
// The JPEG size-limit cases the single and the batch export are both held
// to, judged on the files as written, copyright stamp and all: the
// photographer's (1200 px, 60 KB, a short notice); a limit just above the
// unstamped file at the start quality with a notice long enough that the
// stamp alone pushes that file over it, so a quality chosen before stamping
// misses it; and a limit no quality meets, still said with the size written.
#include <cstdint>
#include <string>
#include <vector>

#include <boost/json.hpp>
#include <gtest/gtest.h>

namespace orv::test {

struct StampedLimitCase {
    const char* name;
    std::string copyright;
    int limitKB;
    bool missed;
};

inline const std::string kShortNotice = "\xC2\xA9 Prueba";

// Over 1 KB of notice: its stamp alone is larger than any gap a limit in
// whole KB can leave above a file.
inline std::string longNotice() {
    std::string notice = kShortNotice;
    while (notice.size() < 1500) notice += " \xC2\xB7 Ana Ruiz, laboratorio de revelado";
    return notice;
}

// `justAbove`: the limit, in KB, just above the unstamped file at the start quality.
inline std::vector<StampedLimitCase> stampedLimitCases(int justAbove) {
    return {{"issue", kShortNotice, 60, false}, {"boundary", longNotice(), justAbove, false},
            {"never", kShortNotice, 1, true}};
}

// The reply and the largest file written for a case: a limit met adds
// nothing to the reply, a limit missed is said as `miss`.
inline void expectJudgedAsWritten(const StampedLimitCase& c, const boost::json::object& reply,
                                  std::uintmax_t largest, const boost::json::object& miss) {
    if (!c.missed) {
        EXPECT_LE(largest, std::uintmax_t(c.limitKB) * 1024u) << c.name;
        EXPECT_FALSE(reply.contains("sizeLimitMissed")) << c.name << " " << boost::json::serialize(reply);
        return;
    }
    EXPECT_GT(largest, std::uintmax_t(c.limitKB) * 1024u) << c.name;
    ASSERT_TRUE(reply.contains("sizeLimitMissed")) << c.name << " " << boost::json::serialize(reply);
    EXPECT_EQ(boost::json::serialize(reply.at("sizeLimitMissed")), boost::json::serialize(miss)) << c.name;
}

}  // namespace orv::test
