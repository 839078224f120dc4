#pragma once

// The store the views read and call: the one observable mail state, and the engines that work on
// it in the background.

#include "services/state/MailState.h"

namespace tavix {

class MailStore : public MailState {
    Q_OBJECT

public:
    explicit MailStore(QObject *parent = nullptr, TimeSource now = &Date::now);
    ~MailStore() override;

    // Reads the saved files, starts the background loops and the first sync; once per process.
    QCoro::Task<void> bootstrap();

private:
    static QCoro::Task<void> runFirstSync(QPointer<MailStore> store);
};

} // namespace tavix
