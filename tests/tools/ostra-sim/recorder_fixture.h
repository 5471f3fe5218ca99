#pragma once
// A test with one simulated recorder plugged into a private virtual-ports
// folder; the test fails when the recorder saw a malformed frame.

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "tools/ostra-sim/sim_environment.h"

class SimulatedRecorderTest : public ::testing::Test {
protected:
    void SetUp() override {
        std::string error;
        sim = env.plug("rec", {}, &error);
        ASSERT_TRUE(sim) << error;
        path = sim->path();
    }
    void TearDown() override {
        const auto violations = sim ? sim->violations() : std::vector<std::string>{};
        EXPECT_TRUE(violations.empty()) << violations.front();
    }

    ostrasim::SimEnvironment env;
    std::unique_ptr<ostrasim::OstraSimulator> sim;
    std::string path;
};
