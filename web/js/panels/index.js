export default ['frame', 'develop-tools'];
