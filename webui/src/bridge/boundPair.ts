import { createContext } from "react";
import type { PairId } from "./pairs";

/** The pair whose parameters the main card and the advanced panel edit. */
export const BoundPairContext = createContext<PairId>("front");
