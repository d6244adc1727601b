export default ['photo', 'rolls', 'frame', 'batch-export'];
