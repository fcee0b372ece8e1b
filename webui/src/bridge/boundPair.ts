import { createContext } from "react";
import type { PairId } from "./params";

/** The pair whose parameters the main card and the advanced panel edit. */
export const BoundPairContext = createContext<PairId>("front");
