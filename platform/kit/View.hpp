#pragma once
// Headless views: a tree with stored geometry and the few plain widgets the screens use. They draw
// nothing; the front end reads them.
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kit {

// What changed, for the window's observers: the visible controllers, shown content, or only a
// progress value (which a front end may throttle).
enum class Change { Structure, Content, Progress };
// Tells the key window's observers; nothing when there is no key window.
void changed(Change what);

struct Point {
    double x = 0;
    double y = 0;
};
struct Size {
    double width = 0;
    double height = 0;
};
struct Rect {
    Point origin;
    Size size;
};

struct Font {
    std::string name = "System";
    double size = 17;
    bool bold = false;
    static Font boldSystem(double size) { return {"System", size, true}; }
    static Font system(double size) { return {"System", size, false}; }
};

// An image is only its name here.
struct Image {
    std::string name;
    static Image named(std::string name) { return Image{std::move(name)}; }
    bool operator==(const Image&) const = default;
};

class View : public std::enable_shared_from_this<View> {
public:
    View() = default;
    virtual ~View() = default;
    View(const View&) = delete;
    View& operator=(const View&) = delete;

    // Moves the view here from any earlier superview.
    void addSubview(const std::shared_ptr<View>& view);
    void removeFromSuperview();
    std::shared_ptr<View> superview() const { return superview_.lock(); }
    const std::vector<std::shared_ptr<View>>& subviews() const { return subviews_; }
    // True for the view itself and every view below it.
    bool isDescendantOf(const View& other) const;

    Point center;
    Rect bounds;
    bool hidden = false;

private:
    std::vector<std::shared_ptr<View>> subviews_;
    std::weak_ptr<View> superview_;
};

class Label : public View {
public:
    std::optional<std::string> text;
    std::optional<Font> font;
};

class ImageView : public View {
public:
    std::optional<Image> image;
};

class ProgressView : public View {
public:
    float progress = 0;
};

}  // namespace kit
