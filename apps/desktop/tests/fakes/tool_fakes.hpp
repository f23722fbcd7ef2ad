#pragma once
// Stand-ins for the item tools in tests: scripted answers, and a record of what was asked.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "items/tool_ports.hpp"

namespace zorv_app::test {

// Answers `readable` with a fixed value and remembers the titles of the items it was asked about.
class FakeOtpParamsReader : public items::OtpParamsReader {
public:
    explicit FakeOtpParamsReader(bool answer = true) : answer_(answer) {}
    bool readable(const zorv_core::payload::ItemWire& item) const override {
        asked.push_back(item.title);
        return answer_;
    }
    mutable std::vector<std::string> asked;

private:
    bool answer_;
};

// Scores every candidate with a fixed score; cuts after 128 code points like the real estimator's
// caller does, and remembers the candidates it scored.
class FakePasswordStrength : public items::PasswordStrength {
public:
    explicit FakePasswordStrength(std::uint8_t score) : score_(score) {}
    std::string_view truncate_chars(std::string_view s) const override {
        std::size_t chars = 0;
        for (std::size_t i = 0; i < s.size(); ++i) {
            if ((static_cast<unsigned char>(s[i]) & 0xc0) == 0x80) continue;
            if (chars++ == 128) return s.substr(0, i);
        }
        return s;
    }
    std::uint8_t score(std::string_view candidate) const override {
        scored.emplace_back(candidate);
        return score_;
    }
    mutable std::vector<std::string> scored;

private:
    std::uint8_t score_;
};

} // namespace zorv_app::test
