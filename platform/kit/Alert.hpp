/*
 * Holds an alert as data on top of a view controller: optional title and message, a list of
 * actions and a list of text fields. It is presented and dismissed through the inherited
 * controller methods, while User writes into the fields and runs the chosen handler.
 */
#pragma once
// Alerts with text fields. Choosing an action (through kit::User) dismisses the alert first, then
// runs the action's handler.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/kit/ViewController.hpp"

namespace kit {

class TextField {
public:
    std::string text;
    std::string placeholder;
    // The text is a secret: front ends never show it.
    bool secureTextEntry = false;
};
using TextFieldPtr = std::shared_ptr<TextField>;

class AlertAction {
public:
    enum class Style { Default, Cancel, Destructive };
    using Handler = std::function<void(const AlertAction&)>;

    AlertAction(std::string title, Style style, Handler handler)
        : title(std::move(title)), style(style), handler(std::move(handler)) {}

    std::string title;
    Style style;
    // May be empty: User::chooseAction tests it before the call, so an action without a handler
    // just dismisses the alert.
    Handler handler;
};

class AlertController : public ViewController {
public:
    enum class Style { Alert, ActionSheet };

    static std::shared_ptr<AlertController> make(std::optional<std::string> title, std::optional<std::string> message,
                                                 Style style);

    const std::optional<std::string>& alertTitle() const { return title_; }
    const std::optional<std::string>& message() const { return message_; }
    Style preferredStyle() const { return style_; }

    void addTextField(const std::function<void(TextField&)>& configure);
    // The pointers are shared, so a handler can hold on to a field and read what User::type wrote,
    // even after the alert is gone.
    const std::vector<TextFieldPtr>& textFields() const { return fields_; }
    void addAction(AlertAction action);
    // Positions in this list are the indexes that User::chooseAction takes.
    const std::vector<AlertAction>& actions() const { return actions_; }

    bool isAlert() const override { return true; }

private:
    std::optional<std::string> title_;
    std::optional<std::string> message_;
    Style style_ = Style::Alert;
    std::vector<TextFieldPtr> fields_;
    std::vector<AlertAction> actions_;
};
using AlertControllerPtr = std::shared_ptr<AlertController>;

}  // namespace kit
