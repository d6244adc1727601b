#include "platform/jsonunique.h"

#include <boost/json/basic_parser_impl.hpp>

#include <cstdint>
#include <cstring>
#include <deque>
#include <string>
#include <vector>

#include "platform/json.h"

namespace orv::json::detail {

namespace bj = boost::json;

namespace {

// Length and first and last eight bytes, mixed: keys that differ almost
// always differ here, so whole keys are compared only when these agree.
std::uint64_t fingerprint(std::string_view k) {
    std::uint64_t head = 0, tail = 0;
    if (k.size() >= 8) {
        std::memcpy(&head, k.data(), 8);
        std::memcpy(&tail, k.data() + k.size() - 8, 8);
    } else if (!k.empty()) {
        std::memcpy(&head, k.data(), k.size());
    }
    std::uint64_t h = (head * 0x9E3779B97F4A7C15ull) ^ ((tail + k.size()) * 0xC2B2AE3D27D4EB4Full);
    return h ^ (h >> 31);
}

// Boost.JSON's own value-building handler (its value_stack, fed exactly as
// its parser feeds it), with the keys of every open object kept as views:
// into the text itself, or into `owned_` for keys the reader unescaped in a
// buffer of its own.
class UniqueKeysHandler {
public:
    static constexpr std::size_t max_object_size = bj::object::max_size();
    static constexpr std::size_t max_array_size = bj::array::max_size();
    static constexpr std::size_t max_key_size = bj::string::max_size();
    static constexpr std::size_t max_string_size = bj::string::max_size();

    UniqueKeysHandler(std::string_view text, unsigned char* temp, std::size_t size)
        : st({}, temp, size), text_(text) {}

    bj::value_stack st;
    bool duplicate = false;

    bool on_document_begin(bj::error_code&) { return true; }
    bool on_document_end(bj::error_code&) { return true; }
    bool on_object_begin(bj::error_code&) {
        opened_.push_back(keys_.size());
        return true;
    }
    bool on_object_end(std::size_t n, bj::error_code& ec) {
        const std::size_t first = opened_.back();
        opened_.pop_back();
        if (!keysDiffer(first)) {
            duplicate = true;
            ec = bj::error::syntax;
            return false;
        }
        keys_.resize(first);
        st.push_object(n);
        return true;
    }
    bool on_array_begin(bj::error_code&) { return true; }
    bool on_array_end(std::size_t n, bj::error_code&) {
        st.push_array(n);
        return true;
    }
    bool on_key_part(bj::string_view s, std::size_t, bj::error_code&) {
        st.push_chars(s);
        part_.append(s.data(), s.size());
        return true;
    }
    bool on_key(bj::string_view s, std::size_t, bj::error_code&) {
        st.push_key(s);
        std::string_view key(s.data(), s.size());
        const auto at = reinterpret_cast<std::uintptr_t>(key.data()), from = reinterpret_cast<std::uintptr_t>(text_.data());
        const bool inText = at >= from && at + key.size() <= from + text_.size();
        if (!part_.empty() || !inText) {
            part_.append(key);
            owned_.push_back(std::move(part_));
            part_.clear();
            key = owned_.back();
        }
        keys_.push_back({key, fingerprint(key)});
        return true;
    }
    bool on_string_part(bj::string_view s, std::size_t, bj::error_code&) {
        st.push_chars(s);
        return true;
    }
    bool on_string(bj::string_view s, std::size_t, bj::error_code&) {
        st.push_string(s);
        return true;
    }
    bool on_number_part(bj::string_view, bj::error_code&) { return true; }
    bool on_int64(std::int64_t i, bj::string_view, bj::error_code&) {
        st.push_int64(i);
        return true;
    }
    bool on_uint64(std::uint64_t u, bj::string_view, bj::error_code&) {
        st.push_uint64(u);
        return true;
    }
    bool on_double(double d, bj::string_view, bj::error_code&) {
        st.push_double(d);
        return true;
    }
    bool on_bool(bool b, bj::error_code&) {
        st.push_bool(b);
        return true;
    }
    bool on_null(bj::error_code&) {
        st.push_null();
        return true;
    }
    bool on_comment_part(bj::string_view, bj::error_code&) { return true; }
    bool on_comment(bj::string_view, bj::error_code&) { return true; }

private:
    struct Key {
        std::string_view text;
        std::uint64_t print;
    };

    static bool same(const Key& a, const Key& b) { return a.print == b.print && a.text == b.text; }

    // True when the keys from `first` on are all different. A few are
    // compared pairwise; more go through a table whose slots count as empty
    // unless stamped by this call, so it is never cleared.
    bool keysDiffer(std::size_t first) {
        const std::size_t n = keys_.size() - first;
        if (n <= 8) {
            for (std::size_t i = first; i < keys_.size(); ++i)
                for (std::size_t j = i + 1; j < keys_.size(); ++j)
                    if (same(keys_[i], keys_[j])) return false;
            return true;
        }
        std::size_t size = 32;
        while (size < 2 * n) size *= 2;
        if (table_.size() < size) table_.assign(size, Slot{});
        const std::size_t mask = size - 1;
        if (++stamp_ == 0) {  // the stamps wrapped round: clear once
            table_.assign(table_.size(), Slot{});
            stamp_ = 1;
        }
        for (std::size_t i = first; i < keys_.size(); ++i) {
            for (std::size_t s = keys_[i].print & mask;; s = (s + 1) & mask) {
                Slot& slot = table_[s];
                if (slot.stamp != stamp_) {
                    slot = {stamp_, i};
                    break;
                }
                if (same(keys_[slot.key], keys_[i])) return false;
            }
        }
        return true;
    }

    struct Slot {
        std::uint32_t stamp = 0;
        std::size_t key = 0;
    };

    std::string_view text_;
    std::vector<Key> keys_;            // of every open object, outermost first
    std::vector<std::size_t> opened_;  // where each open object's keys start
    std::string part_;                 // a key the reader hands over in pieces
    std::deque<std::string> owned_;    // keys that do not lie in the text as read
    std::vector<Slot> table_;
    std::uint32_t stamp_ = 0;
};

}  // namespace

bj::parse_options readOptions() {
    bj::parse_options opt;
    opt.allow_invalid_utf8 = true;
    opt.max_depth = kMaxDepth;
    return opt;
}

KeysRead readCheckingKeys(std::string_view text, bj::value& out) {
    unsigned char temp[BOOST_JSON_STACK_BUFFER_SIZE];
    bj::basic_parser<UniqueKeysHandler> p(readOptions(), text, temp, sizeof temp);
    p.reset();
    p.handler().st.reset({});
    bj::error_code ec;
    const std::size_t n = p.write_some(false, text.data(), text.size(), ec);
    if (p.handler().duplicate) return KeysRead::duplicate;
    if (ec || n < text.size() || !p.done()) return KeysRead::invalid;
    out = p.handler().st.release();
    return KeysRead::ok;
}

}  // namespace orv::json::detail
