#pragma once

// Stands in for the question asked before mail is deleted for good: records each count asked
// about, answers with `answer`, and puts the real question back when it goes.

#include "views/kit/MessageContextMenu.h"

#include <QList>

#include <functional>

namespace tavix::test {

class ScriptedDeleteConfirmation {
public:
    ScriptedDeleteConfirmation() : m_saved(MessageContextMenu::confirmPermanentDeletion())
    {
        MessageContextMenu::confirmPermanentDeletion() = [this](qsizetype count) {
            asked.append(count);
            return answer;
        };
    }
    ~ScriptedDeleteConfirmation() { MessageContextMenu::confirmPermanentDeletion() = m_saved; }
    ScriptedDeleteConfirmation(const ScriptedDeleteConfirmation &) = delete;
    ScriptedDeleteConfirmation &operator=(const ScriptedDeleteConfirmation &) = delete;

    QList<qsizetype> asked;
    bool answer = false;

private:
    std::function<bool(qsizetype)> m_saved;
};

} // namespace tavix::test
