#pragma once
// Tables with real cell reuse: only the visible rows have cells; rows that scroll out (or a
// reload) give their cells back to the reuse pool.
#include <compare>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/kit/ViewController.hpp"

namespace kit {

struct IndexPath {
    int section = 0;
    int row = 0;
    auto operator<=>(const IndexPath&) const = default;
};

class TableViewCell : public View {
public:
    enum class Style { Default, Subtitle };
    enum class Accessory { None, DisclosureIndicator };

    TableViewCell(Style style, std::string reuseIdentifier);

    Style style() const { return style_; }
    const std::string& reuseIdentifier() const { return reuseIdentifier_; }
    const std::shared_ptr<Label>& textLabel() const { return textLabel_; }
    // None in the default style.
    const std::shared_ptr<Label>& detailTextLabel() const { return detailTextLabel_; }
    const std::shared_ptr<ImageView>& imageView() const { return imageView_; }
    Accessory accessoryType = Accessory::None;

    // Called before the cell is handed out again; clears the shown content.
    virtual void prepareForReuse();

private:
    Style style_;
    std::string reuseIdentifier_;
    std::shared_ptr<Label> textLabel_ = std::make_shared<Label>();
    std::shared_ptr<Label> detailTextLabel_;
    std::shared_ptr<ImageView> imageView_ = std::make_shared<ImageView>();
};
using TableViewCellPtr = std::shared_ptr<TableViewCell>;

class TableView;

class TableViewDataSource {
public:
    virtual ~TableViewDataSource() = default;
    virtual int numberOfSections(TableView& /*table*/) { return 1; }
    virtual int numberOfRows(TableView& table, int section) = 0;
    virtual TableViewCellPtr cellForRow(TableView& table, IndexPath indexPath) = 0;
};

class TableViewDelegate {
public:
    virtual ~TableViewDelegate() = default;
    virtual void didSelectRow(TableView& /*table*/, IndexPath /*indexPath*/) {}
};

class TableView : public View {
public:
    using CellFactory = std::function<TableViewCellPtr(const std::string& reuseIdentifier)>;

    // The data source and delegate are not owned (a table view controller is both and owns the table).
    void setDataSource(TableViewDataSource* source) { dataSource_ = source; }
    void setDelegate(TableViewDelegate* delegate) { delegate_ = delegate; }
    TableViewDelegate* delegate() const { return delegate_; }
    // The controller whose screen this table is; used to tell whether it is visible.
    void setOwner(ViewController* owner) { owner_ = owner; }
    ViewController* owner() const { return owner_; }

    void registerPrototype(const std::string& reuseIdentifier, CellFactory factory);
    // A pooled cell of that kind (prepared for reuse) or a new one; none for an unknown kind.
    TableViewCellPtr dequeueReusableCell(const std::string& reuseIdentifier, IndexPath indexPath);

    void reloadData();
    // Every row, in order.
    std::vector<IndexPath> allIndexPaths();
    int numberOfRowsTotal();
    // The rows shown: `count` rows from the `first` of allIndexPaths; count < 0 shows them all.
    void setVisibleRange(int first, int count);
    int visibleFirst() const { return first_; }
    int visibleCount() const { return count_; }
    std::vector<IndexPath> visibleIndexPaths();
    // The visible row's cell (made through the data source when needed); none when not visible.
    TableViewCellPtr cellForRow(IndexPath indexPath);
    // How many cells were ever made (reuse keeps this at about a page).
    int cellsMade() const { return cellsMade_; }

private:
    void recycleInvisible(const std::vector<IndexPath>& visible);

    TableViewDataSource* dataSource_ = nullptr;
    TableViewDelegate* delegate_ = nullptr;
    ViewController* owner_ = nullptr;
    std::map<std::string, CellFactory> prototypes_;
    std::map<std::string, std::vector<TableViewCellPtr>> pool_;
    std::map<IndexPath, TableViewCellPtr> cells_;
    int first_ = 0;
    int count_ = -1;
    int cellsMade_ = 0;
};

class TableViewController : public ViewController, public TableViewDataSource, public TableViewDelegate {
public:
    TableViewController();
    // The table exists from the start (registering prototypes does not load the view).
    const std::shared_ptr<TableView>& tableView() const { return table_; }

protected:
    std::shared_ptr<View> loadView() override { return table_; }

private:
    std::shared_ptr<TableView> table_ = std::make_shared<TableView>();
};

}  // namespace kit
