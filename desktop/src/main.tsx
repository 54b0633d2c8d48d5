// The window's entry: the stylesheet, then the boot step.
import "./styles.css";
import { boot } from "./app/boot";

boot();
