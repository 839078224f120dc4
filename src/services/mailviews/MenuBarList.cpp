#include "services/mailviews/MenuBarList.h"

#include "services/mailviews/MessageFocus.h"

#include <algorithm>

namespace tavix::MenuBarList {

QList<MailMessage> rows(const QList<MailMessage> &messages, const QSet<QString> &vipSenders, Date now)
{
    struct Candidate {
        bool vip;
        Date date;
        qsizetype position;
    };
    QList<Candidate> candidates;
    for (qsizetype i = 0; i < messages.size(); ++i) {
        const MailMessage &message = messages[i];
        if (message.folder == MailFolder::inbox && message.unread && !message.isSnoozed(now))
            candidates.append({MessageFocus::isVIP(message, vipSenders), message.date, i});
    }
    // The position settles every tie, so a partial sort gives what a stable sort would.
    const qsizetype kept = std::min(kRows, candidates.size());
    std::partial_sort(candidates.begin(), candidates.begin() + kept, candidates.end(),
                      [](const Candidate &a, const Candidate &b) {
                          if (a.vip != b.vip)
                              return a.vip;
                          if (a.date != b.date)
                              return b.date < a.date;
                          return a.position < b.position;
                      });
    QList<MailMessage> result;
    result.reserve(kept);
    for (qsizetype i = 0; i < kept; ++i)
        result.append(messages[candidates[i].position]);
    return result;
}

} // namespace tavix::MenuBarList
