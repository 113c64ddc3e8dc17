/*
 * Assembles an alert's contents: make sets the texts and style, then fields and actions are
 * appended in call order.
 */
#include "platform/kit/Alert.hpp"

namespace kit {

AlertControllerPtr AlertController::make(std::optional<std::string> title, std::optional<std::string> message,
                                         Style style) {
    auto alert = std::make_shared<AlertController>();
    alert->title_ = std::move(title);
    alert->message_ = std::move(message);
    alert->style_ = style;
    return alert;
}

void AlertController::addTextField(const std::function<void(TextField&)>& configure) {
    auto field = std::make_shared<TextField>();
    // Runs before the field is stored; an empty function leaves the field as constructed.
    if (configure) configure(*field);
    fields_.push_back(std::move(field));
}

void AlertController::addAction(AlertAction action) { actions_.push_back(std::move(action)); }

}  // namespace kit
