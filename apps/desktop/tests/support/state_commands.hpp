#pragma once
// The program's whole command table over the state of a test fixture: `Base` holds a
// `state_test::StateFixture f`, and the application handle runs on that fixture's event sink,
// pasteboard and runtime. `start` manages the fixture's state (once the test has set the fixture up);
// `call` answers like a page call and fails the test when no answer comes.

#include <memory>
#include <string_view>

#include <gtest/gtest.h>

#include "app_fixture.hpp"
#include "state/app.hpp"
#include "support/state_fixture.hpp"

namespace zorv_app::test_support {

// A test whose only fixture is the state's.
class StateTest : public ::testing::Test {
protected:
    state_test::StateFixture f;
};

template <class Base = StateTest> class StateCommands : public Base {
protected:
    void start() { app.manage(std::make_shared<state::ZorvApp>(this->f.app())); }

    Reply call(const char* name, std::string_view args = "{}") {
        auto reply = fixture.call(table, name, args);
        if (!reply) ADD_FAILURE() << name << " was never answered";
        return reply.value_or(Reply{});
    }

    AppFixture fixture{this->f.events, this->f.pasteboard, this->f.rt};
    AppHandle& app = fixture.app;
    CommandTable table = program_table();
};

} // namespace zorv_app::test_support
