#pragma once

// What a benchmark against the project's test servers (scripts/start-test-mail-servers) sets up
// there, made once per run however many benchmarks and iterations use it.

#include "TestMailServers.h"

#include <benchmark/benchmark.h>

#include <QString>

#include <optional>
#include <stdexcept>

namespace tavix::bench {

// The fixture `make(servers, user)` builds for a user of its own, the servers' certificate trusted;
// made at the first call, and kept. Nothing when the servers are not running or making it failed:
// the benchmark is then skipped with the reason. Each `Make` type keeps a fixture of its own, so
// benchmarks sharing one call it through one function.
template <typename Fixture, typename Make>
const Fixture *testServerFixture(benchmark::State &state, Make make)
{
    static std::optional<Fixture> fixture;
    static QString failure;
    static bool tried = false;
    if (!tried) {
        tried = true;
        try {
            if (!test::TestMailServers::running())
                throw std::runtime_error("the test mail servers are not running: start them with "
                                         "scripts/start-test-mail-servers");
            test::TestMailServers::trustCertificateIfRunning();
            const test::TestMailServers &servers = test::TestMailServers::instance();
            fixture.emplace(make(servers, servers.createUser()));
        } catch (const std::exception &error) {
            failure = QString::fromUtf8(error.what());
        }
    }
    if (!fixture)
        state.SkipWithError(failure.toStdString().c_str());
    return fixture ? &*fixture : nullptr;
}

} // namespace tavix::bench
