#pragma once

// The assistant's gateway: every request of the compose window goes through here.

#include "core/model/MailModels.h"

#include <QException>
#include <QString>

#include <QCoroTask>

namespace tavix {

class EmailAIError : public QException {
public:
    explicit EmailAIError(QString description) : m_description(std::move(description)) {}
    QString description() const { return m_description; }
    void raise() const override { throw *this; }
    EmailAIError *clone() const override { return new EmailAIError(*this); }

private:
    QString m_description;
};

class EmailAIClient {
public:
    static QCoro::Task<QString> suggestSubject(QString body, ComposeKind kind, bool onDevice, EmailAIProvider provider);
};

} // namespace tavix
