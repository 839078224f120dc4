#pragma once

#include <QObject>

namespace tavix {

class ComposeFormatController : public QObject {
    Q_OBJECT
public:
    explicit ComposeFormatController(QObject *parent = nullptr) : QObject(parent) {}
    bool formattingEnabled() const { return m_enabled; }
    void setFormattingEnabled(bool enabled)
    {
        if (m_enabled == enabled)
            return;
        m_enabled = enabled;
        Q_EMIT formattingEnabledChanged(enabled);
    }

Q_SIGNALS:
    void formattingEnabledChanged(bool enabled);

private:
    bool m_enabled = true;
};

} // namespace tavix
