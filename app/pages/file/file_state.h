#pragma once
// What the file library page shows: the filter, search and sort settings,
// the listed projects, the selection and the menu and hover flags. The list
// itself is a plain vector: its changes reach the page as FileLogic's row
// signals (appended rows, one changed row), so a watcher's update redraws one
// row and never the whole list. Plain values; UI thread only.

#include <QString>

#include <cstdint>
#include <map>
#include <vector>

#include "app/framework/observable.h"
#include "app/models/quarn/records.h"

// One option of the sort-field list: the stored field name and its label.
struct FileTimeDropdownItem {
    QString value;
    QString label;
    bool operator==(const FileTimeDropdownItem&) const = default;
};

struct FileState {
    using ProjectInfo = quarn::ProjectInfo;

    fw::Observable<QString> currentFilterButton{QStringLiteral("all")};
    fw::Observable<QString> searchKey;
    fw::Observable<std::int64_t> totalCount{0};
    // The listed rows, in load order, each id once.
    std::vector<ProjectInfo> projects;
    // Which row the pointer is over (plain: rows hear of it through FileLogic).
    std::map<std::int64_t, bool> projectHoverStates;
    fw::Observable<bool> isHeaderHover{false};
    fw::Observable<bool> isSortHover{false};
    fw::Observable<bool> isMoreHover{false};
    fw::Observable<bool> isMenuOpen{false};
    fw::Observable<std::int64_t> menuProjectId{0};
    // The selection in selection order; one entry per project id (records
    // compare equal by id).
    fw::Observable<std::vector<ProjectInfo>> selectedProjects;
    fw::Observable<bool> hasSelection{false};
    int currentPage = 0;  // plain: the next page to load
    fw::Observable<bool> hasMore{true};
    fw::Observable<bool> isLoading{false};
    fw::Observable<bool> isSelectAll{false};
    fw::Observable<bool> isDesc{true};
    fw::Observable<QString> timeSort{QStringLiteral("updateTime")};

    bool isSelected(std::int64_t projectId) const {
        for (const auto& p : selectedProjects()) {
            if (p.id == projectId) return true;
        }
        return false;
    }
    // The listed row of `projectId`, or -1.
    int rowOf(std::int64_t projectId) const {
        for (size_t i = 0; i < projects.size(); ++i) {
            if (projects[i].id == projectId) return int(i);
        }
        return -1;
    }
    bool isHovered(std::int64_t projectId) const {
        auto it = projectHoverStates.find(projectId);
        return it != projectHoverStates.end() && it->second;
    }
};
