#pragma once
// Set-up of the autosampler controller suites: a temporary OSTREL_HOME whose first-run step is
// done, a scripted user interface that records every box, a method file of the example kind, and
// the process's engine values put back as they were after each test.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "autosampler/autosampler_config.h"
#include "autosampler/ostrel_auto_sampler.h"
#include "autosampler/ostrel_control_auto_sampler.h"
#include "host/fraction_utilities.h"
#include "host/inlet_utilities.h"
#include "platform/user_interface.h"
#include "platform/worker.h"
#include "support/test_support.h"

namespace ostrel::test {

// A small valid autosampler method.
inline const char* kControlMethodText = R"({
  "format": "ostrel-method",
  "version": 1,
  "description": "controller test method",
  "sampler": {"injectionVolume": 5.0, "syringeSize1": 250, "syringeSize2": 250},
  "tasks": [
    {"type": "Wait for Time", "waitTime": 0.01}
  ]
})";

class ControllerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        m_ui = std::make_shared<platform::ScriptedUserInterface>();
        m_oldUi = platform::SetUserInterface(m_ui);
        FractionCollector::Reset();
        // The first-run step has been done: the controller asks nothing when it is created.
        WriteRegistryPath(kFirstRunPath, 0);
        m_method = WriteFile("method.json", kControlMethodText);
    }

    void TearDown() override {
        AutoSamplerProcess& values = AutoSamplerValues();
        values.workerThread = nullptr;
        values.injectAheadThread = nullptr;
        EXPECT_EQ(DestroyEngine(), 1);
        values.engine = nullptr;
        FractionCollector::Reset();
        platform::SetUserInterface(m_oldUi);
    }

    std::string WriteFile(const std::string& name, const std::string& text) {
        const auto path = m_home.Path() / name;
        std::ofstream(path) << text;
        return path.string();
    }

    // An engine object made the process's engine without opening it (no window, no bus), for
    // the parts of the controller that only read and write the engine's state.
    COstrelAutoSampler* InstallIdleEngine() {
        auto* engine = new COstrelAutoSampler();
        AutoSamplerValues().engine = engine;
        return engine;
    }

    // Makes the process believe a run's worker exists (the controller only tests the value).
    void PretendRunActive() { AutoSamplerValues().workerThread = &m_pretendWorker; }

    std::vector<platform::ScriptedUserInterface::Asked> BoxesAsked() const {
        std::vector<platform::ScriptedUserInterface::Asked> boxes;
        for (const auto& asked : m_ui->Log())
            if (asked.kind == "box") boxes.push_back(asked);
        return boxes;
    }
    std::vector<std::string> BoxTexts() const {
        std::vector<std::string> texts;
        for (const auto& box : BoxesAsked()) texts.push_back(box.text);
        return texts;
    }

    TempHome m_home;
    std::shared_ptr<platform::ScriptedUserInterface> m_ui;
    std::shared_ptr<platform::UserInterface> m_oldUi;
    std::string m_method;
    platform::Worker m_pretendWorker;
};

}  // namespace ostrel::test
