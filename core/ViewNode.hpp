#pragma once
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/Geometry.hpp"

namespace bh {

// A minimal view tree: class name, tag, frame and ordered subviews. Views are touched on the
// main thread only.
class ViewNode : public std::enable_shared_from_this<ViewNode> {
public:
    explicit ViewNode(std::string className = "UIView", Rect frame = {});
    virtual ~ViewNode() = default;

    const std::string& className() const { return className_; }
    int tag() const { return tag_; }
    void setTag(int tag) { tag_ = tag; }
    const Rect& frame() const { return frame_; }
    void setFrame(Rect frame) { frame_ = frame; }
    // The view's own coordinates: origin 0, the frame's size.
    Rect bounds() const { return {{0, 0}, frame_.size}; }

    const std::vector<std::shared_ptr<ViewNode>>& subviews() const { return subviews_; }
    std::shared_ptr<ViewNode> superview() const { return superview_.lock(); }
    // Moves the view here from any earlier superview.
    void addSubview(const std::shared_ptr<ViewNode>& view);
    void removeFromSuperview();
    // The first view below this one, depth first, whose tag is `tag`.
    std::shared_ptr<ViewNode> subviewWithTag(int tag) const;

private:
    std::string className_;
    int tag_ = 0;
    Rect frame_;
    std::vector<std::shared_ptr<ViewNode>> subviews_;
    std::weak_ptr<ViewNode> superview_;
};

// The platform's progress indicator: a label and an activity display.
class ProgressIndicatorView : public ViewNode {
public:
    explicit ProgressIndicatorView(Rect frame = {}) : ViewNode("ProgressIndicatorView", frame) {}

    std::optional<std::string> labelText;
    Point center;
    bool shown = false;
    bool animated = false;

    void show(bool animate) {
        shown = true;
        animated = animate;
    }
};

}  // namespace bh
