#pragma once
// A progress indicator laid over a view: a spinner or a bar, two texts and an optional button.
// While shown it covers its view: kit::User refuses actions inside that view (see User.hpp).
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/kit/View.hpp"

namespace kit {

class ProgressHUD : public View {
public:
    enum class Mode { Indeterminate, DeterminateHorizontalBar };
    struct Button {
        std::string title;
        Font font;
        std::function<void()> action;
    };

    // A hidden indicator sized to the view (not added to it).
    static std::shared_ptr<ProgressHUD> initWithView(const std::shared_ptr<View>& view);
    // A new indicator added to the view and shown.
    static std::shared_ptr<ProgressHUD> showHUDAddedTo(const std::shared_ptr<View>& view, bool animated);
    // The topmost indicator directly on the view, or none.
    static std::shared_ptr<ProgressHUD> HUDForView(const std::shared_ptr<View>& view);

    Mode mode() const { return mode_; }
    void setMode(Mode mode);
    const std::string& labelText() const { return labelText_; }
    void setLabelText(std::string text);
    const std::string& detailsLabelText() const { return detailsLabelText_; }
    void setDetailsLabelText(std::string text);
    float progress() const { return progress_; }
    void setProgress(float progress);
    const std::optional<Button>& button() const { return button_; }
    void setButton(std::optional<Button> button);

    bool removeFromSuperViewOnHide = false;
    void show(bool animated);
    void hide(bool animated);
    bool isShown() const { return shown_; }

private:
    Mode mode_ = Mode::Indeterminate;
    std::string labelText_;
    std::string detailsLabelText_;
    float progress_ = 0;
    std::optional<Button> button_;
    bool shown_ = false;
};
using ProgressHUDPtr = std::shared_ptr<ProgressHUD>;

}  // namespace kit
