/*
 * Declares a widget that shows one message at a time: each setMessage call replaces the text that
 * the previous call left in it.
 */
#pragma once
#include "core/model/MailModels.h"
#include <QWidget>
namespace tavix {
class MailStore;
class OpenMessageFind;
class MessageBodyView : public QWidget {
    Q_OBJECT
public:
    explicit MessageBodyView(MailStore &store, QWidget *parent = nullptr);
    ~MessageBodyView() override;
    void setMessage(const MailMessage &message);
    void setFillHeight(bool fillHeight);
    void setCompact(bool compact);
    void setIncludeQuotedContent(bool include);
    void setFind(OpenMessageFind *find);
};
} // namespace tavix
