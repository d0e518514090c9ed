// The transfer history page, the update notice and the update card.
export { HistoryPage } from "./HistoryPage";
export { UpdateCard } from "./UpdateViews";
